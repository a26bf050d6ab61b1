// The owsim program serving a scenario on <dir>/ports/COM1 for the life of the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

class SimProcess {
public:
    SimProcess(const TempDir& dir, const std::string& scenario, bool realtime = false) {
        const auto file = dir / "bus.txt";
        WriteFileBytes(file, scenario);
        const std::string link = (dir.path() / "ports" / "COM1").string();
        std::vector<std::string> args = {OWSIM_PATH, "--scenario", file.string(), "--link", link};
        if (realtime) args.push_back("--realtime");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        if (posix_spawn(&pid_, OWSIM_PATH, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        // The first line is the terminal's path; the link exists by then.
        FILE* out = fdopen(fds[0], "r");
        char line[256] = {};
        if (out && std::fgets(line, sizeof line, out)) pty_ = line;
        if (out) std::fclose(out);
        if (!pty_.empty() && pty_.back() == '\n') pty_.pop_back();
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    const std::string& Pty() const { return pty_; }
    // Ends it at once, as a pulled adapter goes: no clean-up, its terminal simply hangs up.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string pty_;
};
