// Message log: the list in the main window and one file per run.
#pragma once

#include <cstdint>
#include <string>

struct Plant;
class EventPoster;

// Main thread only. Empty text or a level outside 0..2 logs nothing.
void LogMessage(Plant& p, const std::string& text, int level);
// Any thread: hands the message to the main thread, which logs it in posting order.
void PostLogMessage(EventPoster* poster, const std::string& text, int level);
// Appends one line (UTF-8, CR LF; a byte-order mark first in a new file); creates folders.
bool WriteLogLine(const std::string& fileName, const std::string& line);
// Makes sure every folder of a file path (or of a folder path ending in a separator) exists.
bool CreatePathFolders(const std::string& path);
