// Message log: the list in the main window and one file per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Clock.h"

struct Plant;
class EventPoster;

// Main thread only. Empty text or a level outside 0..2 logs nothing.
// The list line is "[hh:ii:ss]  text", the file line "[dd/mm/yyyy hh:ii:ss]  text", both from
// one reading of p.Time(); each is subject to its level's switch in p.Settings. With a
// p.logWriter the file line is handed to it and a failed write comes back later as
// ShowLogWriteFailure.
void LogMessage(Plant& p, const std::string& text, int level);
// Main thread: "[hh:ii:ss]  Ошибка записи в лог-файл" in the list (warning icon, whatever
// WarnShow says), stamped with the time of the message whose file line failed.
void ShowLogWriteFailure(Plant& p, const LocalTime& stamp);
// Any thread: hands the message to the main thread, which logs it in posting order.
// Empty text and levels outside 0..2 are dropped here already. A null poster drops it too.
void PostLogMessage(EventPoster* poster, const std::string& text, int level);
// Appends one line (UTF-8, CR LF; a byte-order mark first in a new file); creates folders.
// The file name is UTF-8. True when the whole line reached the file; a line that does not fit
// (a full disk) is taken back whole. Only a plain file is written, and never waited for: a
// pipe or a device in the file's place gives false at once.
// A link in the file's place is not followed: false.
bool WriteLogLine(const std::string& fileName, const std::string& line);
// The lines queued for one file, in one open, append and close (a slow disk then costs a
// batch the time of one line): how many reached the file whole, from the first, and whether
// the name was a link, which is refused and never written through.
struct WrittenLines {
    size_t whole = 0;
    bool link = false;
};
WrittenLines WriteLogLines(const std::string& fileName, const std::vector<std::string>& lines);
// The warning for a file the program was to create that turned out to be a link.
std::string LinkRefusedText(const std::string& fileName);
// Makes sure every folder of a file path (or of a folder path ending in a separator) exists.
// False on an empty path or when a folder cannot be created; a bare file name needs no folder.
bool CreatePathFolders(const std::string& path);
