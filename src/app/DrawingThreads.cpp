#include "app/DrawingThreads.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {
constexpr int kMaxDrawingThreads = 4;
}  // namespace

DrawingThreads StartDrawingThreads(std::chrono::milliseconds wait) {
    QThreadPool* pool = QThreadPool::globalInstance();
    // Threads kept for good: one that expired would be made again in the middle of a paint.
    pool->setExpiryTimeout(-1);
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    DrawingThreads result;
    // A window of this size gains nothing from more helpers; each costs a stack of address space.
    pool->setMaxThreadCount(std::min(pool->maxThreadCount(), kMaxDrawingThreads));
    result.wanted = pool->maxThreadCount();
    // Each task holds its thread until every one has arrived, so each needs a thread of its own.
    for (int i = 0; i < result.wanted; ++i) {
        pool->start([gate] {
            std::unique_lock<std::mutex> lk(gate->m);
            ++gate->arrived;
            gate->cv.notify_all();
            gate->cv.wait(lk, [&] { return gate->open; });
        });
    }
    std::unique_lock<std::mutex> lk(gate->m);
    gate->cv.wait_for(lk, wait, [&] { return gate->arrived == result.wanted; });
    result.running = gate->arrived;
    gate->open = true;
    gate->cv.notify_all();
    return result;
}
