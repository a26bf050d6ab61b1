/*
 * Turns a signal number into text by a linear search of a table built from the system's macros,
 * then, where real-time signals exist, by the offset from the first of them.
 */
#include "supervisor/SignalName.h"

#include <csignal>

namespace {

struct Name {
    int sig;
    const char* name;
};

// From the system's own macros: the numbers differ between systems, the names do not.
#define SC_SIGNAL(s) \
    { s, #s }
// In the macro, #s keeps the spelling while the plain s expands to the number, so on Linux SIGTERM
// becomes {15, "SIGTERM"}. A name that some system may lack needs its #ifdef, or the build fails
// there.
const Name kNames[] = {
#ifdef SIGHUP
    SC_SIGNAL(SIGHUP),
#endif
    SC_SIGNAL(SIGINT),
#ifdef SIGQUIT
    SC_SIGNAL(SIGQUIT),
#endif
    SC_SIGNAL(SIGILL),
#ifdef SIGTRAP
    SC_SIGNAL(SIGTRAP),
#endif
    SC_SIGNAL(SIGABRT),
#ifdef SIGBUS
    SC_SIGNAL(SIGBUS),
#endif
    SC_SIGNAL(SIGFPE),
#ifdef SIGKILL
    SC_SIGNAL(SIGKILL),
#endif
#ifdef SIGUSR1
    SC_SIGNAL(SIGUSR1),
#endif
    SC_SIGNAL(SIGSEGV),
#ifdef SIGUSR2
    SC_SIGNAL(SIGUSR2),
#endif
#ifdef SIGPIPE
    SC_SIGNAL(SIGPIPE),
#endif
#ifdef SIGALRM
    SC_SIGNAL(SIGALRM),
#endif
    SC_SIGNAL(SIGTERM),
#ifdef SIGSTKFLT
    SC_SIGNAL(SIGSTKFLT),
#endif
#ifdef SIGCHLD
    SC_SIGNAL(SIGCHLD),
#endif
#ifdef SIGCONT
    SC_SIGNAL(SIGCONT),
#endif
#ifdef SIGSTOP
    SC_SIGNAL(SIGSTOP),
#endif
#ifdef SIGTSTP
    SC_SIGNAL(SIGTSTP),
#endif
#ifdef SIGTTIN
    SC_SIGNAL(SIGTTIN),
#endif
#ifdef SIGTTOU
    SC_SIGNAL(SIGTTOU),
#endif
#ifdef SIGURG
    SC_SIGNAL(SIGURG),
#endif
#ifdef SIGXCPU
    SC_SIGNAL(SIGXCPU),
#endif
#ifdef SIGXFSZ
    SC_SIGNAL(SIGXFSZ),
#endif
#ifdef SIGVTALRM
    SC_SIGNAL(SIGVTALRM),
#endif
#ifdef SIGPROF
    SC_SIGNAL(SIGPROF),
#endif
#ifdef SIGWINCH
    SC_SIGNAL(SIGWINCH),
#endif
#ifdef SIGIO
    SC_SIGNAL(SIGIO),  // also SIGPOLL on Linux, the same number
#endif
#ifdef SIGPWR
    SC_SIGNAL(SIGPWR),
#endif
#ifdef SIGSYS
    SC_SIGNAL(SIGSYS),
#endif
#ifdef SIGEMT
    SC_SIGNAL(SIGEMT),
#endif
#ifdef SIGINFO
    SC_SIGNAL(SIGINFO),
#endif
};
#undef SC_SIGNAL

}  // namespace

std::string SignalName(int sig) {
    // The first match wins, so if two entries share a number, the earlier name is returned. The
    // text brings its own leading space and can be appended straight after other text: 15 gives "
    // (SIGTERM)" on Linux.
    for (const Name& n : kNames)
        if (n.sig == sig) return std::string(" (") + n.name + ")";
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    // Real-time signals have no names of their own; SIGRTMIN is only known at run time.
    if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        return sig == SIGRTMIN ? " (SIGRTMIN)" : " (SIGRTMIN+" + std::to_string(sig - SIGRTMIN) + ")";
#endif
    return {};
}
