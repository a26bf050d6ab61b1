// What the controller tells its restart supervisor over their local channel: one JSON object
// per line.
//   {"ProgVar": {...}}                               the program state, once per control tick
//   {"End": true}                                    the last word of an orderly shut-down
//   {"Fatal": {"File": "", "Line": 0, "Err": "..."}} a fatal error, just before the end
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// Names the supervisor's channel in the controller's environment; absent: no supervisor.
inline constexpr const char* kSupervisorEnv = "STILLCTL_SUPERVISOR";

// Set by the supervisor for a restarted controller: a JSON object with what the controller needs
// to say and keep even when no snapshot reaches it: "Err" (the cause), "Alarm" (1: the safety
// block was latched), "LogInfo_FileName"/"LogTermo_FileName" (the files to go on in) and, when
// no snapshot could be written at all, "Lost" (why).
inline constexpr const char* kRestartEnv = "STILLCTL_RESTART";

inline constexpr const char* kStateKey = "ProgVar";
inline constexpr const char* kEndKey = "End";
inline constexpr const char* kFatalKey = "Fatal";

// A fatal signal's report, put together without allocating: prefix, description (plain text
// without quotes or backslashes), suffix. The leading line end closes a line cut in two.
inline constexpr const char* kFatalLinePrefix = "\n{\"Fatal\":{\"File\":\"\",\"Line\":0,\"Err\":\"";
inline constexpr const char* kFatalLineSuffix = "\"}}\n";

inline std::string FatalLine(const std::string& file, int line, const std::string& description) {
    nlohmann::json j;
    j[kFatalKey] = {{"File", file}, {"Line", line}, {"Err", description}};
    return "\n" + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

inline std::string EndLine() { return std::string("{\"") + kEndKey + "\":true}\n"; }
