// Temperature log: one line of the six role temperatures when a rule fires.
#pragma once

#include <cstdint>

struct Plant;

struct TermoLogState {
    // Ticks counted towards the period rule; 1 at start, so that with a period of 10 the first
    // line falls on the tenth tick.
    int32_t SavesCounter = 1;
};

// Called from every control tick, on the main thread. Decides by the four rules of the Log
// settings group whether a line is due and appends it to p.ProgVar.LogTermo_FileName.
// A line that cannot be written is lost without a message.
void WriteTermoLog(Plant& p, TermoLogState& st);
