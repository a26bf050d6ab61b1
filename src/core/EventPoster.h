// How worker threads hand things to the main thread. The product posts Qt events to the main
// window; tests drain a queue. Every method may be called from any thread and never waits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class EventPoster {
public:
    virtual ~EventPoster() = default;
    // A log message (the main thread calls LogMessage with it, in posting order).
    virtual void PostLog(std::string text, uint8_t level) = 0;
    // New sensor data waits in the exchange (the main thread calls MergeSensorData).
    virtual void PostSensorData() = 0;
    // The result of a worker's disk or device call, for the main thread to act on (a failed
    // log line, a settings save that ended). Runs there in posting order with the rest;
    // dropped once shut-down has unbound the handlers.
    virtual void PostTask(std::function<void()> task) = 0;
};

// Queue for tests and for programs without an event loop: Drain() delivers on the calling thread.
class QueuedPoster : public EventPoster {
public:
    struct Event {
        bool isLog;
        std::string text;
        uint8_t level;
        std::function<void()> task;  // set for a posted task
    };
    void PostLog(std::string text, uint8_t level) override {
        std::lock_guard<std::mutex> lk(m_);
        q_.push_back({true, std::move(text), level, {}});
    }
    void PostSensorData() override {
        std::lock_guard<std::mutex> lk(m_);
        q_.push_back({false, {}, 0, {}});
    }
    void PostTask(std::function<void()> task) override {
        std::lock_guard<std::mutex> lk(m_);
        q_.push_back({false, {}, 0, std::move(task)});
    }
    // Delivers every queued event in posting order; returns how many.
    size_t Drain(const std::function<void(const std::string&, uint8_t)>& onLog,
                 const std::function<void()>& onSensorData) {
        std::deque<Event> batch;
        {
            std::lock_guard<std::mutex> lk(m_);
            batch.swap(q_);
        }
        for (auto& e : batch) {
            if (e.isLog) { if (onLog) onLog(e.text, e.level); }
            else if (e.task) e.task();
            else if (onSensorData) onSensorData();
        }
        return batch.size();
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lk(m_);
        return q_.size();
    }
private:
    mutable std::mutex m_;
    std::deque<Event> q_;
};
