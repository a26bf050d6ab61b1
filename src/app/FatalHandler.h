// OnFatalError: every fatal runtime error of the program ends here — an explicit check
// (FATAL_ERROR / FATAL_CHECK), an exception nobody caught, and a fatal signal.
//
// The handler stops the program in order (quit flag, timers and event handlers removed), shows
// the error box and ends the process with exit code 0, saving nothing. A fatal signal cannot
// open a window from its handler: it tells the supervisor (when there is one) and dies, and the
// supervisor shows the box; without a supervisor it turns the process into a fresh image of
// the program that only shows the box ("/FatalError").
#pragma once

#include <QApplication>

#include <exception>
#include <string>

class Application;

// The program's QApplication: an exception that escapes an event handler is a fatal error.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Installs the handler of fatal errors, of uncaught exceptions and of SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT. Call first thing after the QApplication exists.
void InstallFatalHandlers();
// The application to stop (nullptr: none yet).
void SetFatalTarget(Application* app);
// Where a fatal signal writes its report for the supervisor (-1: nowhere, show the box).
void SetFatalReportFd(int fd);

// The handler. From another thread it hands the error to the main thread and never returns.
[[noreturn]] void OnFatalError(const char* file, int line, const std::string& description);

// "/FatalError" <file> <line> <description>: the box of a fatal signal, shown by a fresh
// image of the program. True when the command line asks for it.
bool IsFatalBoxCommand(int argc, char** argv);
int ShowFatalBox(int argc, char** argv);

// Description of an exception caught by the event loop or found by std::terminate.
std::string ExceptionDescription(const std::exception_ptr& e);
