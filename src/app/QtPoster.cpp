/*
 * Carries log lines, sensor notices and tasks from worker threads to the sink's thread: each post
 * wraps its payload in an event and queues it, and customEvent unpacks it on delivery.
 */
#include "app/QtPoster.h"

#include <QCoreApplication>

void EventSink::customEvent(QEvent* e) {
    if (e->type() == kLogMessageEvent) {
        auto* m = static_cast<LogMessageEvent*>(e);
        if (onLog) onLog(m->text, m->level);
    } else if (e->type() == kSensorDataEvent) {
        if (onSensorData) onSensorData();
    } else if (e->type() == kTaskEvent) {
        auto* t = static_cast<TaskEvent*>(e);
        // Unbind clears tasksBound, so a task still queued is dropped without running.
        if (tasksBound && t->task) t->task();
    }
}

void QtPoster::PostLog(std::string text, uint8_t level) {
    if (closed_) return;
    // postEvent is thread-safe and takes ownership of the event.
    QCoreApplication::postEvent(sink_, new LogMessageEvent(std::move(text), level));
}

void QtPoster::PostSensorData() {
    if (closed_) return;
    QCoreApplication::postEvent(sink_, new QEvent(kSensorDataEvent));
}

void QtPoster::PostTask(std::function<void()> task) {
    if (closed_) return;
    QCoreApplication::postEvent(sink_, new TaskEvent(std::move(task)));
}
