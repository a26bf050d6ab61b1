// Display seam fake: records every call, keeps the texts it was given.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/Display.h"

// Stands in for the window so that a test can ask two things: which calls were made, in order,
// from the vectors and counters, and what the display would show now, from texts and lamps.
// SetText feeds both sides. Nothing here locks, so calls and checks belong on one thread.
class RecordingDisplay : public PlantDisplay {
public:
    struct LampCall {
        int index;
        int state;
    };
    struct ButtonsCall {
        int column;
        uint8_t state;
    };
    struct LogLine {
        std::string line;
        uint8_t level;
    };
    struct Message {
        std::string title, text;
        MsgIcon icon;
    };

    std::vector<LampCall> lampCalls;
    std::vector<ButtonsCall> buttonCalls;
    std::vector<LogLine> logLines;
    std::vector<Message> messages;
    // Last text per field, which Text() reads back; textWrites below keeps the repeated writes
    // that this map overwrites.
    std::map<DisplayText, std::string> texts;
    std::vector<std::pair<DisplayText, std::string>> textWrites;
    int lamps[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};  // last state per lamp, -1 never set
    int showTemperatures = 0;
    int sensorsRefresh = 0;
    int scrolls = 0;

    void SetLamp(int index, int state) override;
    void UpdateColumnButtons(int column, uint8_t state) override { buttonCalls.push_back({column, state}); }
    void ShowTemperatures() override { ++showTemperatures; }
    void RefreshSensorsWindow() override { ++sensorsRefresh; }
    void SetText(DisplayText f, const std::string& t) override {
        texts[f] = t;
        textWrites.emplace_back(f, t);
    }
    // A field that was not written reads as empty, the same as one written with an empty string.
    std::string Text(DisplayText f) const override {
        auto it = texts.find(f);
        return it == texts.end() ? std::string() : it->second;
    }
    void ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) override {
        messages.push_back({title, text, icon});
    }
    void AppendLogLine(const std::string& line, uint8_t level) override { logLines.push_back({line, level}); }
    void ScrollLogToEnd() override { ++scrolls; }

    // Log texts without the "[hh:mm:ss]  " stamp, in order.
    std::vector<std::string> LogTexts() const;
    // Starts a new stretch of recording without resetting what is displayed.
    void Clear();
};
