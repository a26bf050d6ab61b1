/*
 * Turns a fatal error into a report, a box and the end of the process, by two separate paths.
 * Failed checks and uncaught exceptions meet in OnFatalError, which moves to the main thread,
 * reports to the supervisor's descriptor if one is set, stops the application and shows the box.
 * Signals go to OnFatalSignal, which works only from static buffers that InstallSignalHandlers
 * filled beforehand; it either writes the report or replaces the process with a new image, whose
 * command line ShowFatalBox reads.
 */
#include "app/FatalHandler.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "app/App.h"
#include "core/ConstStruct.h"
#include "core/FatalError.h"
#include "core/SupervisorProtocol.h"

#ifndef _WIN32
#include <csignal>
#include <unistd.h>
extern char** environ;
#endif

namespace {

constexpr const char* kFatalBoxSwitch = "/FatalError";

std::atomic<Application*> g_app{nullptr};
// Set by the first error to reach the box stage and never cleared.
std::atomic<bool> g_inFatal{false};
volatile int g_reportFd = -1;

// Needs a QApplication. exec() runs a nested event loop, so other handlers still run while the box
// is up and may fail in turn.
void ShowBox(const char* file, int line, const std::string& description) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kProductTitle),
                    QString::fromStdString(FatalErrorText(file, line, description)), QMessageBox::Ok);
    box.exec();
}

// Called from the signal handler too, so it must do nothing beyond write(). A short write
// continues with the rest: if 100 of 300 bytes went out, the next call offers the remaining 200.
void WriteAll(int fd, const char* data, size_t size) {
#ifndef _WIN32
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;  // a full or closed channel: the supervisor still sees the end
        data += n;
        size -= static_cast<size_t>(n);
    }
#else
    (void)fd;
    (void)data;
    (void)size;
#endif
}

// _Exit skips static destructors and atexit handlers, which could touch state the error left
// broken; it also skips the stdio flush, hence the explicit one.
[[noreturn]] void EndProcess() {
    std::fflush(nullptr);
    std::_Exit(0);
}

void OnTerminate() {
    OnFatalError("", 0, ExceptionDescription(std::current_exception()));
}

#ifndef _WIN32
// ---- Fatal signals: only async-signal-safe work below -------------------------------------

char g_selfExe[4096];
char g_arg0[4096];
char g_description[512];
char g_emptyArg[1] = "";
char g_zeroLine[2] = "0";
char g_boxSwitch[16] = "/FatalError";
// The order is the one ShowFatalBox reads: 1 the switch, 2 the file (empty), 3 the line, 4 the
// description. The strings are writable arrays because execve takes char* elements, and the null
// ends the list.
char* g_boxArgv[6] = {g_arg0, g_boxSwitch, g_emptyArg, g_zeroLine, g_description, nullptr};
alignas(16) char g_altStack[64 * 1024];

struct SignalText {
    int sig;
    const char* text;
};
// Drives both the installation and the handler's text, so a signal added here gets both.
constexpr SignalText kSignals[] = {
    {SIGSEGV, "сигнал SIGSEGV: обращение к недоступной памяти"},
    {SIGBUS, "сигнал SIGBUS: ошибка обращения к памяти"},
    {SIGFPE, "сигнал SIGFPE: арифметическая ошибка"},
    {SIGILL, "сигнал SIGILL: недопустимая команда процессора"},
    {SIGABRT, "сигнал SIGABRT: аварийное завершение"},
};

// Returns the index of the terminator, so calls can be chained. Text that does not fit is cut:
// with a cap of 512 at most 511 bytes are kept.
size_t Append(char* buf, size_t at, size_t cap, const char* s) {
    while (*s && at + 1 < cap) buf[at++] = *s++;
    buf[at] = '\0';
    return at;
}

// Fills the digits from the end, since the lowest comes out first: 0x1f stores 'f', then '1', then
// the prefix. The do-while makes zero come out as "0x0". The buffer holds two digits per byte, the
// prefix and the terminator.
size_t AppendHex(char* buf, size_t at, size_t cap, uintptr_t v) {
    char digits[2 * sizeof v + 3];
    size_t n = sizeof digits - 1;
    digits[n] = '\0';
    do {
        digits[--n] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    digits[--n] = 'x';
    digits[--n] = '0';
    return Append(buf, at, cap, digits + n);
}

extern "C" void OnFatalSignal(int sig, siginfo_t* info, void*) {
    size_t at = 0;
    g_description[0] = '\0';
    for (const SignalText& s : kSignals)
        if (s.sig == sig) at = Append(g_description, 0, sizeof g_description, s.text);
    // A fault found by the processor names the address; a signal sent by kill has none.
    if (info && info->si_code > 0 && sig != SIGABRT) {
        at = Append(g_description, at, sizeof g_description, ", адрес ");
        at = AppendHex(g_description, at, sizeof g_description, reinterpret_cast<uintptr_t>(info->si_addr));
    }
    // Read once, so the test and all three writes use the same descriptor.
    const int fd = g_reportFd;
    if (fd >= 0) {
        // The leading line end closes a state line the signal may have cut in two.
        WriteAll(fd, kFatalLinePrefix, std::strlen(kFatalLinePrefix));
        WriteAll(fd, g_description, at);
        WriteAll(fd, kFatalLineSuffix, std::strlen(kFatalLineSuffix));
    } else if (g_selfExe[0]) {
        ::execve(g_selfExe, g_boxArgv, environ);
    }
    ::raise(sig);  // the default action now: the process ends by this signal
}

// Resolves the paths now because the handler may not allocate or call Qt. The application object
// must already exist for applicationFilePath().
void InstallSignalHandlers() {
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    std::snprintf(g_arg0, sizeof g_arg0, "%s", self.c_str());
    // The program's own image, even when its file was replaced since it started.
    std::snprintf(g_selfExe, sizeof g_selfExe, "%s", ::access("/proc/self/exe", X_OK) == 0 ? "/proc/self/exe" : self.c_str());
    // sigaltstack applies to the calling thread only.
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    ::sigaltstack(&ss, nullptr);  // a stack overflow still reaches the handler
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action on entry, so the closing raise() ends the process
    // instead of re-entering the handler. SA_NODEFER leaves the signal unblocked: raise() acts at
    // once, and the image started by execve, which inherits the signal mask, does not begin with
    // it blocked.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (const SignalText& s : kSignals) ::sigaction(s.sig, &sa, nullptr);
}
#else
void InstallSignalHandlers() {}
#endif

}  // namespace

std::string ExceptionDescription(const std::exception_ptr& e) {
    // rethrow_exception must not be given a null pointer.
    if (!e) return "программа прервана без исключения (std::terminate)";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("необработанное исключение: ") + ex.what();
    } catch (...) {
        return "необработанное исключение неизвестного типа";
    }
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Caught here so that the exception does not unwind through Qt's event loop. OnFatalError
        // does not return, so no result is needed.
        OnFatalError("", 0, ExceptionDescription(std::current_exception()));
    }
}

void InstallFatalHandlers() {
    SetFatalHandler([](const char* file, int line, const std::string& description) {
        OnFatalError(file, line, description);
    });
    // OnTerminate does not return to the runtime, so an uncaught exception does not go on to
    // abort() and the SIGABRT handler.
    std::set_terminate(OnTerminate);
    InstallSignalHandlers();
}

void SetFatalTarget(Application* app) { g_app = app; }
void SetFatalReportFd(int fd) { g_reportFd = fd; }

void OnFatalError(const char* file, int line, const std::string& description) {
    Application* app = g_app.load();
    // Raised before the change of thread, so the flag is up while the queued call still waits its
    // turn.
    if (app) app->plant().QuitRequested = true;
    QCoreApplication* qapp = QCoreApplication::instance();
    if (qapp && QThread::currentThread() != qapp->thread()) {
        // Windows belong to the main thread: it shows the box and ends the process.
        const std::string f = file ? file : "";
        // The lambda owns copies of the strings because it runs later, from the main thread's
        // event loop. There the thread test fails and the call goes on to the box.
        QMetaObject::invokeMethod(
            qapp, [f, line, description] { OnFatalError(f.c_str(), line, description); },
            Qt::QueuedConnection);
        // The failed thread must not run on past its error; it stays here until the main thread
        // ends the process.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // A second fatal error while the box is up (an event handled inside it failed again).
    if (g_inFatal.exchange(true)) EndProcess();

    // Sent before the box, which blocks until the operator closes it.
    const int fd = g_reportFd;
    if (fd >= 0) {
        const std::string report = FatalLine(SourceFileName(file), line, description);
        WriteAll(fd, report.data(), report.size());
    }
    if (app) {
        std::string event = "Работа программы остановлена из-за критической ошибки: " + description;
        if (line > 0) event += " (" + SourceFileName(file) + ", строка " + std::to_string(line) + ")";
        app->StopForFatalError(event);
    }
    // Without a QApplication (none yet, or only a QCoreApplication) no widget can be shown, so the
    // text goes to stderr.
    if (qobject_cast<QApplication*>(qapp)) ShowBox(file, line, description);
    else std::fprintf(stderr, "%s\n", FatalErrorText(file, line, description).c_str());
    EndProcess();  // nothing is saved: neither the settings nor a snapshot
}

bool IsFatalBoxCommand(int argc, char** argv) {
    // Five entries: the program, the switch, the file, the line and the description.
    return argc >= 5 && std::strcmp(argv[1], kFatalBoxSwitch) == 0;
}

// main calls this before InstallFatalHandlers, so a signal in the box's own process does not start
// yet another box.
int ShowFatalBox(int argc, char** argv) {
    if (!IsFatalBoxCommand(argc, argv)) return 0;
    ShowBox(argv[2], std::atoi(argv[3]), argv[4]);
    return 0;
}
