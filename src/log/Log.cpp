#include "log/Log.h"

#include "core/EventPoster.h"
#include "core/Plant.h"

// Placeholder until the message log lands.
void LogMessage(Plant& p, const std::string& text, int level) {
    if (text.empty() || level < 0 || level > 2) return;
    p.Disp().AppendLogLine(text, static_cast<uint8_t>(level));
}
void PostLogMessage(EventPoster* poster, const std::string& text, int level) {
    if (poster) poster->PostLog(text, static_cast<uint8_t>(level));
}
bool WriteLogLine(const std::string&, const std::string&) { return false; }
bool CreatePathFolders(const std::string&) { return false; }
