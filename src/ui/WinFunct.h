// Main-window display operations and handlers. The display operations work on the controls of
// MainForm; the handlers turn the operator's actions into column commands and settings changes.
#pragma once

#include <cstdint>
#include <string>

#include "ui/MainForm.h"

struct Plant;
struct ProgVarRec;
struct SettingsRec;
class QLineEdit;
class QString;
class QWidget;

// Tenths of a degree as text: 125 -> "12.5", 5 -> "0.5", -5 -> "-0.5", -550 -> "-55.0".
std::string FormatTenths(int value);
// Writes the formatted value into a field, or into a spin box (and, with setValue, also sets
// the box's value without reporting it as an operator's change).
void FormatTenths(QLineEdit* field, int16_t value);
void FormatTenths(TenthsSpinBox* box, int16_t value, bool setValue);

// Writes a read-only field so that a text too long for it shows its beginning.
void ShowFieldText(QLineEdit* field, const QString& text);

// Lamp index 0..8, state LampOff/LampAlarm/LampOn; anything else is ignored. Redraws only on change.
void SetLamp(MainForm& f, int index, int state);
// Widget side of a column's control state (enabled/visible controls, released valve toggles).
void UpdateColumnButtons(MainForm& f, int column, uint8_t state);
// The six temperature fields from the program state.
void ShowTemperatures(MainForm& f, const ProgVarRec& pv);
// The six threshold spin boxes from the settings.
void ShowThresholds(MainForm& f, const SettingsRec& s);
// Text of one role's temperature field; false: leave the field as it is (stale reading).
bool TemperatureText(const ProgVarRec& pv, int role, std::string& text);

// The setting a threshold spin box edits (threshold 0 .. kThresholdCount - 1).
int16_t& ThresholdSetting(SettingsRec& s, int threshold);
int16_t ThresholdSetting(const SettingsRec& s, int threshold);

// Yes/No question titled with the product title; No is the default. True only on Yes.
bool ConfirmAction(QWidget* parent, const std::string& question);

// Handlers.
void OnColumnButton(Plant& p, QWidget* parent, int button);
void OnValveToggle(Plant& p, MainForm& f, int valve, bool pressed);  // valve 1..3
void OnThresholdStep(Plant& p, MainForm& f, int threshold, int value);
// Auto-scroll items of the popup menus: store the new value and schedule the save.
void OnGraphAutoScroll(Plant& p, bool on);
void OnLogAutoScroll(Plant& p, bool on);
