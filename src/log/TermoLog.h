// Temperature log: one line of the six role temperatures when a rule fires.
#pragma once

#include <cstdint>

struct Plant;

struct TermoLogState {
    int32_t SavesCounter = 0;
};

// Called from every control tick.
void WriteTermoLog(Plant& p, TermoLogState& st);
