// A program of this project run as a child for the length of a test: its standard output and
// error are collected line by line on a thread of their own.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            char buf[65536];
            std::string part;
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
                part.append(buf, static_cast<size_t>(n));
                std::lock_guard<std::mutex> lk(m_);
                for (size_t nl; (nl = part.find('\n')) != std::string::npos; part.erase(0, nl + 1))
                    lines_.push_back(part.substr(0, nl));
                cv_.notify_all();
            }
            close(fd);
        });
    }
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lk(m_);
        return lines_;
    }
    // Waits until some line from `from` on satisfies pred; returns its index or -1.
    int WaitLine(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit, size_t from = 0) {
        std::unique_lock<std::mutex> lk(m_);
        int found = -1;
        cv_.wait_for(lk, limit, [&] {
            for (size_t i = from; i < lines_.size(); ++i)
                if (pred(lines_[i])) { found = static_cast<int>(i); return true; }
            return false;
        });
        return found;
    }
    size_t LineCount() const {
        std::lock_guard<std::mutex> lk(m_);
        return lines_.size();
    }
    // Exit status as waitpid gives it, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                return st;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::thread reader_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// The children of a process (from /proc), newest last.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
        std::string stat;
        std::getline(f, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

inline std::string CommandLine(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}
