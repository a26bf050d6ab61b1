/*
 * Turns a signal into an ordinary call from the event loop: the handler writes a byte into a
 * socket pair, and a notifier on the other end reads it and runs the stored action.
 */
#include "startup/QuitOnSignal.h"

#ifndef _WIN32
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte down the pipe, read by the event loop.
extern "C" void OnSignal(int) {
    const char c = 1;
    // This end is non-blocking, so a full buffer drops the byte; those already waiting still wake
    // the loop.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[0], &c, 1);
}
}  // namespace

void QuitOnSignal(std::function<void()> onSignal) {
    static std::function<void()> action;
    action = std::move(onSignal);
    // Handlers are installed once; a later call has only replaced the action.
    if (g_pipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
    ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read);  // lives with the process
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        // Up to 16 signals waiting at this read lead to one action.
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(g_pipe[1], buf, sizeof buf);
        if (action) action();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}
#else
void QuitOnSignal(std::function<void()>) {}
#endif
