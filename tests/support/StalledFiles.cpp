/*
 * Compiles the POSIX log and ini sources under renamed namespaces and puts wrappers in their place
 * that forward to them. Two calls are held up first, the log append and the settings flush: they
 * pass a gate, then sleep for the delay set. The other calls go straight through.
 */
#include "support/StalledFiles.h"

#include <thread>

// The real POSIX layer under other names, for the stalled versions to call.
#define log_platform real_log_platform
#include "log/LogFilePosix.cpp"
#undef log_platform
#define ini_platform real_ini_platform
#include "core/IniFilePosix.cpp"
#undef ini_platform

namespace stalled_files {

std::atomic<int> logWriteDelayMs{0};
std::atomic<int> settingsSyncDelayMs{0};

Gate& LogWrites() {
    static Gate g(true);
    return g;
}

Gate& SettingsSync() {
    static Gate g(true);
    return g;
}

namespace {
void Stall(Gate& g, const std::atomic<int>& ms) {
    // The gate comes first, so the delay starts once the test has opened it.
    g.Pass();
    if (const int d = ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
}
}  // namespace

}  // namespace stalled_files

namespace log_platform {

bool AppendWhole(const std::filesystem::path& file, std::string_view bomIfEmpty, std::string_view bytes) {
    stalled_files::Stall(stalled_files::LogWrites(), stalled_files::logWriteDelayMs);
    return real_log_platform::AppendWhole(file, bomIfEmpty, bytes);
}

}  // namespace log_platform

namespace ini_platform {

struct File {
    real_ini_platform::File* real;
};

File* Create(const std::filesystem::path& p) {
    real_ini_platform::File* f = real_ini_platform::Create(p);
    // A failed create stays null for the caller; otherwise the wrapper is owned by the caller
    // until SyncClose or Close deletes it.
    return f ? new File{f} : nullptr;
}
bool ReadOnly(const std::filesystem::path& p) { return real_ini_platform::ReadOnly(p); }
void KeepAttributes(File* f, const std::filesystem::path& replaced) { real_ini_platform::KeepAttributes(f->real, replaced); }
bool Write(File* f, std::string_view bytes) { return real_ini_platform::Write(f->real, bytes); }
bool SyncClose(File* f) {
    // While this waits the bytes are written but the file is still open and not yet flushed.
    stalled_files::Stall(stalled_files::SettingsSync(), stalled_files::settingsSyncDelayMs);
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
