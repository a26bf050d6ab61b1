// The one QApplication of a test process that drives windows, made on first use: the tests
// run under GoogleTest's own main.
#pragma once

#include <QApplication>

#include <chrono>
#include <functional>
#include <string>

#include "support/PollUntil.h"

// name: argv[0] of the process, as the test's own executable would give it. The first call's
// name stays.
inline QApplication& TestApplication(const char* name) {
    static std::string argv0 = name;
    static int argc = 1;
    static char* argv[] = {argv0.data(), nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until done holds (true) or limit has passed (false).
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return PollUntil(done, limit, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}
