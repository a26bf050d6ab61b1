// Setting.ini in the program folder: load once at start, save whole on every change.
#pragma once

#include <string>

struct Plant;

// Reads <ProgramDir>/Setting.ini into p.Settings; missing file, group or key gives the default.
void LoadSettings(Plant& p);
// Writes the whole of p.Settings; on failure logs the warning and leaves the old file whole.
bool SaveSettings(Plant& p);
// Once per control tick: saves when the countdown reaches 10.
void DeferredSaveStep(Plant& p);
// A main-window change: save about 11 ticks from now.
void ScheduleSave(Plant& p);
