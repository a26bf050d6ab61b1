// A gate a worker thread waits at until the test opens it: a device or a disk that hangs for
// as long as the test wants. Counts who has arrived, so a test knows the worker is stuck.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
public:
    explicit Gate(bool open = false) : open_(open) {}
    void Pass() {
        std::unique_lock<std::mutex> lk(m_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return open_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lk(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lk(m_);
        open_ = false;
    }
    // Waits until `n` passes have begun in all; false after `wait`.
    bool WaitArrived(int n, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, wait, [&] { return arrived_ >= n; });
    }
    int Arrived() {
        std::lock_guard<std::mutex> lk(m_);
        return arrived_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_;
    int arrived_ = 0;
};
