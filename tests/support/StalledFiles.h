// A disk that hangs, through the program's own file-writing layer: a test or benchmark that
// compiles tests/support/StalledFiles.cpp into its executable gets this file's versions of
// log_platform::AppendWhole and the ini_platform calls in place of the POSIX ones (the linker
// then never takes the library's), each doing the real work after a gate and a delay.
// POSIX only. Link it as a source of the executable, never through a library.
#pragma once

#include <atomic>
#include <chrono>

#include "support/Gate.h"

namespace stalled_files {

// Every log line append passes this gate first (open unless a test closes it).
Gate& LogWrites();
// Every settings file flush (fsync) passes this one.
Gate& SettingsSync();
// And then sleeps this long, milliseconds (0 unless set).
extern std::atomic<int> logWriteDelayMs;
extern std::atomic<int> settingsSyncDelayMs;

}  // namespace stalled_files
