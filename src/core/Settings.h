// Setting.ini in the program folder: load once at start, save whole on every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Plant;
struct SettingsRec;

// Reads <ProgramDir>/Setting.ini into p.Settings; missing file, group or key gives the default.
// Stored sensors are appended to p.Settings.Sensors. Never fails and never logs.
void LoadSettings(Plant& p);
// Writes the whole of p.Settings; on failure logs the warning and leaves the old file whole.
// Refuses (with the warning) to replace a file that exists but could not be read at load.
bool SaveSettings(Plant& p);
// Test hook of the same: the write fails after failAfterBytes bytes of the new text.
bool SaveSettings(Plant& p, size_t failAfterBytes);
// Once per control tick: saves when the countdown reaches 10; a failed save stays pending.
void DeferredSaveStep(Plant& p);
// A main-window change: save about 11 ticks from now.
void ScheduleSave(Plant& p);
// Shut-down: saves when a deferred save is still pending (countdown 10 or less).
void SavePendingSettings(Plant& p);

// The text and the reading without the file, for the fuzzer and the tests.
// SettingsFromIni: the defaults, overridden by what the text holds.
SettingsRec SettingsFromIni(std::string_view bytes);
std::string SettingsToIni(const SettingsRec& s);

inline constexpr const char* kSettingsFileName = "Setting.ini";
inline constexpr int32_t kSaveIdle = 100;
