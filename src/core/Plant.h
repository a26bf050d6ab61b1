// The process context the main thread works on: program state, settings and the seams.
// One instance lives for the whole process (core/Main); tests make their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/Clock.h"
#include "core/ConstStruct.h"
#include "core/Display.h"
#include "core/EventPoster.h"
#include "core/ProgramState.h"

class LogWriter;
class SettingsSaver;

struct Plant {
    ProgVarRec ProgVar;
    SettingsRec Settings;
    int32_t SaveCountdown = 100;  // deferred settings save; > 10 means idle
    uint8_t SensorsWindowOpen = 0;
    // Setting.ini was there but could not be read: saving must not replace it with defaults.
    uint8_t SettingsFileUnreadable = 0;
    uint8_t SettingsSaveFailing = 0;  // the last save failed: its warning is in the log
    std::atomic<bool> QuitRequested{false};

    // The text fields the controllers show, as they last set them (ShowText), by DisplayText.
    std::array<std::string, kDisplayTextCount> Shown;
    // The state as the last control tick left it (TakeProgramState): what the views outside the
    // window read.
    ProgramState State;

    // Program folder (portable layout): Setting.ini, Log, График, ports live here.
    std::filesystem::path ProgramDir;

    PlantDisplay* display = nullptr;
    Clock* clock = nullptr;
    EventPoster* poster = nullptr;
    // The thread that writes the log files; without one (tests, tools) LogMessage and the
    // temperature log write on the calling thread.
    LogWriter* logWriter = nullptr;
    // The thread that saves Setting.ini; without one SaveSettings writes on the calling thread.
    SettingsSaver* settingsSaver = nullptr;
    // Sees every message-log line that is logged (remote monitoring); must not log itself.
    std::function<void(const std::string& text, uint8_t level, const LocalTime& at)> LogTap;
    // How the code below the message log (the settings file) tells the operator something on
    // the main thread: the program points it at LogMessage, so core needs no log of its own.
    // Unset, the report goes nowhere.
    void (*report)(Plant& p, const std::string& text, int level) = nullptr;
    // Called the moment the safety alarm latches, before anything else of that tick runs, so
    // that the latch is kept outside the process (the supervisor, the last-state file) even
    // if the process ends within the tick. Must not log or run a controller.
    std::function<void()> onAlarmLatched;

    PlantDisplay& Disp() {
        if (display) return *display;
        return nullDisplay_;
    }
    const Clock& Time() const {
        if (clock) return *clock;
        return systemClock_;
    }
    void Report(const std::string& text, int level) {
        if (report) report(*this, text, level);
    }

private:
    NullDisplay nullDisplay_;
    SystemClock systemClock_;
};

// A text field of the main window set by the controllers: kept in the program state and shown.
inline void ShowText(Plant& p, DisplayText field, const std::string& text) {
    p.Shown[static_cast<size_t>(field)] = text;
    SetTextIfChanged(p.Disp(), field, text);
}
