/*
 * Builds the platform's log and ini sources a second time under renamed namespaces, then defines
 * log_platform and ini_platform as wrappers that forward to them. A log append or a settings flush
 * waits at its gate and sleeps before the real call, while a settings write is cut to a byte
 * budget. Tests steer this through the shared gates and atomics while another thread does the
 * writing.
 */
#include "support/FileFaults.h"

#include <algorithm>
#include <string_view>
#include <thread>

// The real layer under other names, for the faulty versions to call.
#define log_platform real_log_platform
// Both names must be undefined again before the wrappers below, or those would land in the renamed
// namespaces too.
#define ini_platform real_ini_platform
#ifdef _WIN32
#include "log/LogFileWin32.cpp"
#include "core/IniFileWin32.cpp"
#else
#include "log/LogFilePosix.cpp"
#include "core/IniFilePosix.cpp"
#endif
#undef log_platform
#undef ini_platform

namespace file_faults {

std::atomic<int> logWriteDelayMs{0};
std::atomic<int> settingsSyncDelayMs{0};

namespace {
constexpr size_t kNoFault = std::numeric_limits<size_t>::max();
std::atomic<size_t> settingsWriteBudget{kNoFault};

void Stall(Gate& g, const std::atomic<int>& ms) {
    g.Pass();
    if (const int d = ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
}
}  // namespace

Gate& LogWrites() {
    static Gate g(true);
    return g;
}

Gate& SettingsSync() {
    static Gate g(true);
    return g;
}

// exchange() hands back the budget in force, so nested objects restore it in reverse order.
SettingsWritesFailAfter::SettingsWritesFailAfter(size_t bytes) : before_(settingsWriteBudget.exchange(bytes)) {}
SettingsWritesFailAfter::~SettingsWritesFailAfter() { settingsWriteBudget = before_; }

}  // namespace file_faults

namespace log_platform {

LogAppended AppendLines(const std::filesystem::path& file, std::string_view bomIfEmpty,
                        const std::vector<std::string>& lines) {
    file_faults::Stall(file_faults::LogWrites(), file_faults::logWriteDelayMs);
    return real_log_platform::AppendLines(file, bomIfEmpty, lines);
}

}  // namespace log_platform

namespace ini_platform {

struct File {
    real_ini_platform::File* real;
    size_t budget;  // bytes this file may still take before its write fails
};

File* Create(const std::filesystem::path& p) {
    real_ini_platform::File* f = real_ini_platform::Create(p);
    // The budget is copied at creation: a limit set or lifted later does not touch a file already
    // open.
    return f ? new File{f, file_faults::settingsWriteBudget.load()} : nullptr;
}
bool ReadOnly(const std::filesystem::path& p) { return real_ini_platform::ReadOnly(p); }
void KeepAttributes(File* f, const std::filesystem::path& replaced) { real_ini_platform::KeepAttributes(f->real, replaced); }
bool Write(File* f, std::string_view bytes) {
    // With a budget of 10, writes of 8 and 5 bytes put down 8 and then 2; the second returns
    // false.
    const size_t taken = std::min(f->budget, bytes.size());
    f->budget -= taken;
    return real_ini_platform::Write(f->real, bytes.substr(0, taken)) && taken == bytes.size();
}
bool SyncClose(File* f) {
    file_faults::Stall(file_faults::SettingsSync(), file_faults::settingsSyncDelayMs);
    const bool ok = real_ini_platform::SyncClose(f->real);
    delete f;
    return ok;
}
void Close(File* f) {
    real_ini_platform::Close(f->real);
    delete f;
}
bool Replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return real_ini_platform::Replace(from, to);
}

}  // namespace ini_platform
