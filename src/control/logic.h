// Column commands, mode changes and the one-second control tick.
#pragma once

#include <cstdint>
#include <string>

#include "log/TermoLog.h"

struct Plant;

struct LogicState {
    bool TickBusy = false;
    TermoLogState TermoLog;
};

// The single entry for every start, pause, stop, skip and block of a column.
bool ColumnCommand(Plant& p, int column, int command, int quiet);
// Column 1 into a mode 0..5 (possibly further, when a take-off volume is 0).
void ChangeMode(Plant& p, int mode);
// Timer 0 (998 ms) and once at start-up; a nested call returns at once.
void ControlTick(Plant& p, LogicState& st);
// Column control state: the program-state side, then the window's buttons.
void UpdateColumnButtons(Plant& p, int column, uint8_t state);
