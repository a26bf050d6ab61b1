// Temperature log: one line of the six role temperatures when a rule fires.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/Clock.h"
#include "core/ConstStruct.h"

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

// One line of a temperature log read back: its time stamp and the six role temperatures
// (tenths; kNoTermo for "не назначен", "ошибка" or anything else that is no number).
struct TermoLogRecord {
    LocalTime At;
    std::array<int16_t, 6> Termo;
};
// The lines of a temperature log file stamped on the day of `day`, in the file's order; lines
// of other days and lines that are not the program's are passed over.
std::vector<TermoLogRecord> ReadTermoLogDay(const std::filesystem::path& file, const LocalTime& day);
