// The last state on disk: while the program runs it keeps its state in a file of the program
// folder, replaced whole every few seconds, and removes it at an orderly end. A start that
// finds the file knows the run before it was cut off (a power cut, both the program and its
// supervisor killed) and what it was doing. It never resumes a column: that is the crash
// snapshot's work.
#pragma once

#include <filesystem>
#include <string>

#include "core/Clock.h"
#include "core/ConstStruct.h"

inline constexpr const char* kLastStateFileName = "LastState.json";
// Control ticks between two writes of the file (about five seconds).
inline constexpr int kLastStateEveryTicks = 5;

// The file's text: {"Time": "dd/mm/yyyy hh:ii:ss", "ProgVar": {...}}.
std::string LastStateText(const ProgVarRec& pv, const LocalTime& at);

struct LastStateRec {
    std::string Time;  // when the state was taken, as the text gives it
    ProgVarRec ProgVar;
};
// False when the file is missing or is not such a text.
bool ReadLastState(const std::filesystem::path& file, LastStateRec& out);

// What a state's columns were doing, in the operator's words, for the lines that tell of a run
// that ended: "колонка 1 (Ректификация) работала в режиме '...', отобрано: ...; колонка 2 ...".
std::string RunSummary(const ProgVarRec& pv);
