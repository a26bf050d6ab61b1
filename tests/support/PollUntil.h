// Waiting in a test for what another thread, process or event loop brings about: asked again
// every few milliseconds until it holds or the time is up, so that a fault fails the case at
// its limit instead of hanging it, and a pass does not sit out a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// step (events delivered, a loop run a little; may be empty), then done, until done holds
// (true) or limit has passed (false).
inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      const std::function<void()>& step = {},
                      std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(every);
    }
}
