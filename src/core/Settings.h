// Setting.ini in the program folder: load once at start, save whole on every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct Plant;
struct SettingsRec;

// What start-up should tell the operator about the load.
struct SettingsLoadResult {
    // The file is there but could not be read whole: the defaults are in use and the file is
    // never replaced. Empty when all is well.
    std::string warning;
    // The per-user folder had no file: it was read from seedDir and copied there.
    std::filesystem::path copiedFrom;
    // Neither folder had a file: the defaults were written to the per-user folder.
    bool created = false;
};

// Reads <ProgramDir>/Setting.ini into p.Settings; missing file, group or key gives the default.
// Stored sensors are appended to p.Settings.Sensors. Never fails and never logs.
// seedDir: the program's own folder when ProgramDir is the per-user folder that stands in for
// it; a ProgramDir without a Setting.ini then takes (a copy of) the one in seedDir.
SettingsLoadResult LoadSettings(Plant& p, const std::filesystem::path& seedDir = {});
// The operator's save (OK, Apply): writes the whole of p.Settings; on failure leaves the old
// file whole and logs the warning, every time (the program's own retries of a deferred save
// warn once per run of failures; a save that works again logs that it did).
// Refuses to replace a file that exists but could not be read at load, and a read-only file.
// With p.settingsSaver the text is handed to its thread (true) and FinishSettingsSaves deals
// with the outcome on the main thread later; without one the file is written at once.
bool SaveSettings(Plant& p);
// Main thread, when the saver says a save is done (and at shut-down): the warning or the
// "saved again" line, and a failed deferred save pending again.
void FinishSettingsSaves(Plant& p);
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
