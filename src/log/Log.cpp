/*
 * Takes a message with its level, stamps it with the plant's clock and sends it to the on-screen
 * list and the log file, each behind its own per-level switch. File lines go to the plant's log
 * writer when there is one, otherwise they are appended directly, after the folders of the path
 * are created. A line that cannot be handed over or written leaves a warning in the list instead.
 */
#include "log/Log.h"

#include <filesystem>
#include <system_error>

#include "core/EventPoster.h"
#include "core/Plant.h"
#include "core/Utf8Path.h"
#include "log/LogFile.h"
#include "log/LogWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWriteFailedText = "Ошибка записи в лог-файл";
constexpr const char* kListStamp = "%hh:%ii:%ss";
constexpr const char* kFileStamp = "%dd/%mm/%yyyy %hh:%ii:%ss";

bool ValidLevel(int level) { return level >= LogInfo && level <= LogErr; }

bool IsSeparator(char c) {
    return c == '/' || c == static_cast<char>(fs::path::preferred_separator);
}

// The default branch stands for LogErr: LogMessage has already turned away levels outside
// LogInfo..LogErr.
bool ShowSwitch(const SettingsRec& s, int level) {
    switch (level) {
        case LogInfo: return s.InfoShow != 0;
        case LogWarn: return s.WarnShow != 0;
        default: return s.ErrShow != 0;
    }
}

bool FileSwitch(const SettingsRec& s, int level) {
    switch (level) {
        case LogInfo: return s.InfoFile != 0;
        case LogWarn: return s.WarnFile != 0;
        default: return s.ErrFile != 0;
    }
}

std::string Stamped(const char* format, const LocalTime& t, const std::string& text) {
    return "[" + FormatDateTime(format, t) + "]  " + text;
}

}  // namespace

void LogMessage(Plant& p, const std::string& text, int level) {
    if (text.empty() || !ValidLevel(level)) return;
    // Read once, so the tap, the list and the file carry the same time for one message.
    const LocalTime now = p.Time().Now();
    bool added = false;
    // Called before the switches are looked at, so the tap also gets messages that are neither
    // shown nor filed.
    if (p.LogTap) p.LogTap(text, static_cast<uint8_t>(level), now);

    if (ShowSwitch(p.Settings, level)) {
        p.Disp().AppendLogLine(Stamped(kListStamp, now, text), static_cast<uint8_t>(level));
        added = true;
    }
    if (!p.ProgVar.LogInfo_FileName.empty() && FileSwitch(p.Settings, level)) {
        std::string line = Stamped(kFileStamp, now, text);
        // Without a writer the && stops before the move, so line is still intact for WriteLogLine
        // below. A writer that refuses the line is not bypassed by a direct write; only the
        // warning follows.
        const bool handed = p.logWriter && p.logWriter->Append(p.ProgVar.LogInfo_FileName, std::move(line), true, now);
        if (!handed && (p.logWriter || !WriteLogLine(p.ProgVar.LogInfo_FileName, line))) {
            // Shown whatever WarnShow says: the operator must learn that the file is incomplete.
            p.Disp().AppendLogLine(Stamped(kListStamp, now, kWriteFailedText), LogWarn);
            added = true;
        }
    }
    if (added && p.Settings.AutoScroll) p.Disp().ScrollLogToEnd();
}

// Appends to the list directly: going through LogMessage would apply WarnShow and try the file
// again.
void ShowLogWriteFailure(Plant& p, const LocalTime& stamp) {
    p.Disp().AppendLogLine(Stamped(kListStamp, stamp, kWriteFailedText), LogWarn);
    if (p.Settings.AutoScroll) p.Disp().ScrollLogToEnd();
}

void PostLogMessage(EventPoster* poster, const std::string& text, int level) {
    // Filtered before the narrowing to uint8_t, which would turn 256 into a valid level.
    if (!poster || text.empty() || !ValidLevel(level)) return;
    poster->PostLog(text, static_cast<uint8_t>(level));
}

bool WriteLogLine(const std::string& fileName, const std::string& line) {
    return WriteLogLines(fileName, {line}).whole == 1;
}

WrittenLines WriteLogLines(const std::string& fileName, const std::vector<std::string>& lines) {
    if (lines.empty()) return {};
    if (!CreatePathFolders(fileName)) return {};
    std::vector<std::string> ended;
    ended.reserve(lines.size());
    for (const std::string& l : lines) ended.push_back(l + "\r\n");
    const LogAppended a = log_platform::AppendLines(PathFromUtf8(fileName), "\xEF\xBB\xBF", ended);
    return {a.lines, a.link};
}

std::string LinkRefusedText(const std::string& fileName) {
    return "Файл " + fileName + " оказался ссылкой на другой файл: программа не пишет через ссылки, запись отклонена";
}

bool CreatePathFolders(const std::string& path) {
    if (path.empty()) return false;
    const fs::path full = PathFromUtf8(path);
    // A trailing separator names a folder; otherwise the last field is the file name.
    const fs::path folder = IsSeparator(path.back()) ? full : full.parent_path();
    // A bare name such as "a.txt" has no parent folder, so there is nothing to create.
    if (folder.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    // The bool from create_directories is ignored because it is also false when the folder already
    // exists; the error code and a second look decide.
    return !ec && fs::is_directory(folder, ec);
}
