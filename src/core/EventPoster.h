// How worker threads hand things to the main thread. The product posts Qt events to the main
// window; tests drain a queue (tests/support/QueuedPoster.h). Every method may be called from
// any thread and never waits.
#pragma once

#include <cstdint>
#include <functional>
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
