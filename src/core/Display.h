// PlantDisplay (not "Display": Xlib, pulled in by Qt, owns that global name).
// What the domain code shows to the operator. The main window implements it; tests pass a
// recording fake; NullDisplay stands in where no window exists.
#pragma once

#include <cstdint>
#include <string>

// Text fields of the main window that the controllers write.
enum class DisplayText {
    Col1Status,  // column-1 status text (two lines)
    PWM,         // PWM field of the current take-off valve
    Volume1,     // valve-1 volume field, litres
    Volume2,     // valve-2 volume field, litres
};
inline constexpr int kDisplayTextCount = 4;

enum class MsgIcon { None,
                     Info,
                     Warning,
                     Error,
                     Question };

class PlantDisplay {
public:
    virtual ~PlantDisplay() = default;

    // Lamp index 0..8, state LampOff/LampAlarm/LampOn; anything else is ignored.
    virtual void SetLamp(int index, int state) = 0;
    // Widget side of the column control states (enabled/visible buttons, toggles released).
    // The state side (ControlValves, lamps 3..5, PWM field) is done by the domain wrapper.
    virtual void UpdateColumnButtons(int column, uint8_t state) = 0;
    // Refresh the six temperature fields from the program state.
    virtual void ShowTemperatures() = 0;
    // Refresh the list of the sensors window, if it is open.
    virtual void RefreshSensorsWindow() = 0;

    virtual void SetText(DisplayText field, const std::string& text) = 0;
    virtual std::string Text(DisplayText field) const = 0;

    // Modal message box with an OK button.
    virtual void ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) = 0;

    // Message-log list: append one line with the icon of its level; scroll to the last line.
    virtual void AppendLogLine(const std::string& line, uint8_t level) = 0;
    virtual void ScrollLogToEnd() = 0;
};

// Writes a text field only when it differs from the one shown.
inline void SetTextIfChanged(PlantDisplay& d, DisplayText field, const std::string& text) {
    if (d.Text(field) != text) d.SetText(field, text);
}

class NullDisplay : public PlantDisplay {
public:
    void SetLamp(int, int) override {}
    void UpdateColumnButtons(int, uint8_t) override {}
    void ShowTemperatures() override {}
    void RefreshSensorsWindow() override {}
    void SetText(DisplayText, const std::string&) override {}
    std::string Text(DisplayText) const override { return {}; }
    void ShowMessage(const std::string&, const std::string&, MsgIcon) override {}
    void AppendLogLine(const std::string&, uint8_t) override {}
    void ScrollLogToEnd() override {}
};
