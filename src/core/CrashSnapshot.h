// The crash snapshot: ProgVar as a JSON document, read at start when the program was restarted
// with "/CrashFile" <path>, applied whole, and deleted. Members are named exactly like the
// fields of ProgVar, with the same nesting. The restart supervisor writes the file from the
// state the program sends it (ProgVarToJson); the program itself never writes one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ConstStruct.h"
#include "core/Utf8Path.h"

struct Plant;

inline constexpr const char* kCrashFileSwitch = "/CrashFile";
// A snapshot is a few kilobytes; a larger file is not one (and is deleted like broken JSON).
inline constexpr uintmax_t kMaxSnapshotBytes = 2u << 20;
// The sensor table the program works with at most (a 1-Wire bus carries far fewer): a state of
// this many sensors, whatever their values, fits kMaxSnapshotBytes, so that the supervisor's
// channel and the snapshot always hold the whole state.
inline constexpr size_t kMaxSensorTable = 2000;

// The root of any type into a cleared record: members by name, numbers stored into each
// field's width, wrong types and missing members left at 0 or empty, other names ignored.
// A root that is not an object leaves the whole record at zero.
void ProgVarFromJson(const nlohmann::json& root, ProgVarRec& pv);
// Text into a cleared record. False (record untouched) when the text is not valid JSON. A value
// inside the document that no field can hold (a number beyond a double, NaN or Infinity, a
// string that is not UTF-8) reads as none, and *unreadable names it ("Logic.Col1.Volume",
// "Sensors.Sensor[1].Termo"); the other members are read as usual.
bool ProgVarFromJsonText(std::string_view text, ProgVarRec& pv, std::vector<std::string>* unreadable = nullptr);
// Every field of the record, named and nested as the reader takes them.
nlohmann::json ProgVarToJson(const ProgVarRec& pv);

// What the restore has to tell the operator about the snapshot it took.
struct SnapshotNotes {
    bool logNamesReplaced = false;        // a log name was refused: this run has a fresh one
    bool logNamesMissing = false;         // the snapshot named no log file: a fresh one too
    std::string refusedLink;              // the snapshot's path was a link: not read (false)
    std::vector<std::string> unreadable;  // members that could not be read, as none
};

// Start-up, before the program moves into its folder: a relative path after "/CrashFile" is
// taken where it was given, against the working directory the program was started in.
void ResolveCrashFileArgument(std::vector<std::string>& args, const std::filesystem::path& startDir);

// Start-up, after LoadSettings. args: the command line without the program's own name; the
// switch counts only as the first of at least two. True: a snapshot replaced p.ProgVar.
// A log file name from the snapshot that is not a file of <ProgramDir>/Log is replaced by a
// fresh one, and notes->logNamesReplaced says so (notes->logNamesMissing when it named none).
// A link in the snapshot's place is removed unread and unfollowed: false, notes->refusedLink.
bool ReadCrashSnapshot(Plant& p, const std::vector<std::string>& args, SnapshotNotes* notes = nullptr);

// True when name is a file directly inside <programDir>/Log, with no control character in it
// (a CR or LF in a name would end a line of whatever reports it).
bool IsProgramLogFile(const std::filesystem::path& programDir, const std::string& name);
// This run's two log file names from one reading of the clock, as a normal start makes them:
// <ProgramDir>/Log/<dd_mm_yyyy__hh_ii_ss>.log and <ProgramDir>/Log/Termo_<same>.log.
struct LogFileNames {
    std::string info;
    std::string termo;
};
LogFileNames NewLogFileNames(const Plant& p);
