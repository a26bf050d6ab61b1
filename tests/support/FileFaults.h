// A disk that hangs or fails part-way, through the program's own file-writing layer: a test or
// benchmark that compiles tests/support/FileFaults.cpp into its executable gets this file's
// versions of log_platform::AppendLines and the ini_platform calls in place of the platform's
// (the linker then never takes the library's), each doing the real work after a gate and a
// delay, and a settings write that gives up after as many bytes as the test says.
// Link it as a source of the executable, never through a library.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>

#include "support/Gate.h"

namespace file_faults {

// Every log append (one open, write and close) passes this gate first (open unless a test closes it).
Gate& LogWrites();
// Every settings file flush (fsync) passes this one.
Gate& SettingsSync();
// And then sleeps this long, milliseconds (0 unless set).
extern std::atomic<int> logWriteDelayMs;
extern std::atomic<int> settingsSyncDelayMs;

// While one lives, every settings file written fails once `bytes` of it have reached the disk,
// as a full disk would: those bytes are written, the rest is not.
class SettingsWritesFailAfter {
public:
    explicit SettingsWritesFailAfter(size_t bytes);
    ~SettingsWritesFailAfter();
    SettingsWritesFailAfter(const SettingsWritesFailAfter&) = delete;
    SettingsWritesFailAfter& operator=(const SettingsWritesFailAfter&) = delete;

private:
    size_t before_;
};

}  // namespace file_faults
