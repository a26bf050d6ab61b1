// The program in a death-test child (threadsafe style), with the fatal-error handler installed:
// the child re-runs its test from the start, so what both sides share lives in a folder named
// after the parent process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/App.h"
#include "app/FatalHandler.h"

// True in the death-test child.
inline bool InDeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

// The same folder for the test and its child: <temp>/<stem>_<parent's pid>_<name>.
inline std::filesystem::path SharedDir(const std::string& stem, const char* name) {
    return std::filesystem::temp_directory_path() /
           (stem + "_" + std::to_string(InDeathTestChild() ? getppid() : getpid()) + "_" + name);
}

// The program started on `dir` as the fatal-error handler's target; the child ends with code 3
// when start-up fails. The QApplication and the program live until the process ends.
inline Application* StartProgramForFatalError(const std::filesystem::path& dir) {
    static int argc = 1;
    static char name[] = "stillctl";
    static char* argv[] = {name, nullptr};
    new GuardedApplication(argc, argv);
    InstallFatalHandlers();
    auto* app = new Application(dir);
    SetFatalTarget(app);
    if (!app->Start()) std::_Exit(3);
    return app;
}
