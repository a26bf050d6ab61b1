// The tests' poster: a queue that Drain() delivers on the calling thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/EventPoster.h"

// Collects posts from different threads under one mutex and hands them over when the test calls
// Drain, so the callbacks run on the test's thread. The three kinds share one Event: isLog marks a
// log line, a set task marks a task, and neither means sensor data.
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
            // The swap empties the queue under the lock and the callbacks run outside it, so they
            // may post again; such events wait for the next Drain.
            batch.swap(q_);
        }
        for (auto& e : batch) {
            if (e.isLog) {
                if (onLog) onLog(e.text, e.level);
            } else if (e.task) e.task();
            else if (onSensorData) onSensorData();
        }
        // Counts events whose callback was empty as well.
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
