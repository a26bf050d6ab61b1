#include "core/Settings.h"

#include "core/Plant.h"

// Placeholder until the settings file lands.
void LoadSettings(Plant&) {}
bool SaveSettings(Plant&) { return true; }
void DeferredSaveStep(Plant& p) {
    if (p.SaveCountdown > 10) return;
    if (p.SaveCountdown == 10) SaveSettings(p);
    ++p.SaveCountdown;
}
void ScheduleSave(Plant& p) { p.SaveCountdown = 0; }
