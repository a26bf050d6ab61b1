// SIGTERM, SIGINT and SIGHUP (a session ending, a service stop, Ctrl+C) close the main window,
// so the program goes through its orderly shut-down and saves a pending settings change.
#pragma once

#include <functional>

// Installs the handlers; onSignal then runs on the main thread, from the event loop (or the
// loop of a box that is up). A later call replaces onSignal. Does nothing on Windows. Call
// after the QApplication exists.
void QuitOnSignal(std::function<void()> onSignal);
