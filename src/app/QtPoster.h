// Worker threads -> main thread through Qt's event queue (first in, first out).
#pragma once

#include <QEvent>
#include <QObject>

#include <atomic>
#include <functional>
#include <string>

#include "core/EventPoster.h"

// The two program-defined events: a log message from any thread, new sensor data.
inline const QEvent::Type kLogMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0);
inline const QEvent::Type kSensorDataEvent = static_cast<QEvent::Type>(QEvent::User + 1);
// Work a worker hands back to the main thread (EventPoster::PostTask).
inline const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::User + 2);

class TaskEvent : public QEvent {
public:
    explicit TaskEvent(std::function<void()> task) : QEvent(kTaskEvent), task(std::move(task)) {}
    std::function<void()> task;
};

class LogMessageEvent : public QEvent {
public:
    LogMessageEvent(std::string text, uint8_t level) : QEvent(kLogMessageEvent), text(std::move(text)), level(level) {}
    std::string text;  // owned by the event; Qt frees the event after delivery
    uint8_t level;
};

// Lives on the main thread and hands each event to its bound handler; an unbound handler
// drops what is still queued (shut-down unbinds before the workers stop).
class EventSink : public QObject {
public:
    std::function<void(const std::string&, uint8_t)> onLog;
    std::function<void()> onSensorData;
    bool tasksBound = true;
    void Unbind() {
        onLog = nullptr;
        onSensorData = nullptr;
        tasksBound = false;
    }

protected:
    void customEvent(QEvent* e) override;
};

class QtPoster : public EventPoster {
public:
    explicit QtPoster(EventSink* sink) : sink_(sink) {}
    void PostLog(std::string text, uint8_t level) override;
    void PostSensorData() override;
    void PostTask(std::function<void()> task) override;
    // After this, posts are dropped (the sink may be gone).
    void Close() { closed_ = true; }

private:
    EventSink* sink_;
    std::atomic<bool> closed_{false};
};
