/*
 * Starts a program by fork and exec and sees to its end. The constructor prepares everything that
 * allocates before the fork; Wait polls for the end without reaping, and End signals, kills the
 * group and reaps, in that order. A start that fails early leaves pid_ at -1, which the other
 * methods check first.
 */
#include "support/TestChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace {

// The pointers lead into the strings' own buffers, so the strings must stay alive and unchanged
// until exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

TestChild::TestChild(const ChildStart& how) {
    std::vector<std::string> args = how.args, env = how.env;
    if (args.empty()) return;
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    char** const envs = env.empty() ? environ : envp.data();
    // Descriptors made close-on-exec, so that no other child of the test holds them open.
    int pipeFds[2] = {-1, -1};
    int target = -1;
    if (how.out == ChildStart::Out::Pipe) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        target = pipeFds[1];
    } else if (how.out == ChildStart::Out::File) {
        target = open(how.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (how.append ? O_APPEND : O_TRUNC), 0644);
        if (target < 0) return;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the test ended before the line above
        if (target >= 0) {
            // The copies made by dup2 lack the close-on-exec flag and so survive exec, unlike
            // target itself.
            dup2(target, 1);
            if (how.errorToo) dup2(target, 2);
        }
        if (how.searchPath)
            execvpe(argv[0], argv.data(), envs);
        else
            execve(argv[0], argv.data(), envs);
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);  // either side may run first; both make the group
    // The parent must drop its write end, or a reader of the pipe would not see end of file when
    // the child ends.
    if (target >= 0) close(target);
    if (pid < 0) {
        if (pipeFds[0] >= 0) close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    out_ = pipeFds[0];
}

std::optional<int> TestChild::Wait(std::chrono::milliseconds limit) {
    if (!Started()) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        siginfo_t info{};
        // While the child runs, WNOHANG returns 0 with si_pid still 0. The result is packed as
        // waitpid would: exit code 3 becomes 0x300.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            status_ = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0)
                                                 : (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
        else if (std::chrono::steady_clock::now() >= end)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void TestChild::Signal(int sig) {
    // Once reaped, the number may belong to another process.
    if (Started() && !reaped_) kill(pid_, sig);
}

void TestChild::End(int first, std::chrono::milliseconds grace) {
    if (out_ >= 0) close(out_);
    out_ = -1;
    if (!Started() || reaped_) return;
    if (!Wait(std::chrono::milliseconds(0))) {
        kill(pid_, first);
        Wait(first == SIGKILL ? std::chrono::milliseconds(0) : grace);
    }
    // The group's number stays taken while its leader is unreaped: no stranger can have it.
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
}
