// A program of this project run as a child for the length of a test, ended with it together
// with whatever it started: its standard output and error are collected line by line on a
// thread of their own.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestChild.h"

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args)
        : child_(ChildStart::Piped(std::move(args))) {
        const int fd = child_.TakeOutput();
        if (fd < 0) return;
        reader_ = std::thread([this, fd] {
            char buf[65536];
            std::string part;
            // Polled, so that a descriptor some stray process still holds cannot keep the
            // reader (and the test's end) waiting once the child is ended.
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                const int ready = poll(&p, 1, 100);
                if (ready == 0) {
                    if (stop_) break;
                    continue;
                }
                const ssize_t n = ready > 0 ? read(fd, buf, sizeof buf) : (errno == EINTR ? -2 : -1);
                if (n == -2) continue;
                if (n <= 0) break;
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
        child_.End();  // the child and all it started
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return child_.Pid(); }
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
                if (pred(lines_[i])) {
                    found = static_cast<int>(i);
                    return true;
                }
            return false;
        });
        return found;
    }
    size_t LineCount() const {
        std::lock_guard<std::mutex> lk(m_);
        return lines_.size();
    }
    // Exit status as waitpid gives it, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit) { return child_.Wait(limit).value_or(-1); }

private:
    TestChild child_;
    std::atomic<bool> stop_{false};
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
