/*
 * Runs a single thread over the lock, condition variable and flags of WorkerState. RunWorker loops
 * until stop is set and no work is left, then sets ended, which Stop waits for within its time
 * limit.
 */
#include "core/WorkerThread.h"

#include <system_error>
#include <utility>

bool WorkerThread::Start(std::function<void()> loop) {
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread(std::move(loop));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool WorkerThread::Stop(WorkerState& s, std::chrono::milliseconds wait, const std::function<void()>& leftBehind) {
    if (!thread_.joinable()) return true;
    std::unique_lock<std::mutex> lk(s.m);
    s.stop = true;
    s.cv.notify_all();
    // A join has no time limit, so the bounded wait is on ended; after that the thread has only to
    // return.
    if (s.cv.wait_for(lk, wait, [&] { return s.ended; })) {
        lk.unlock();
        thread_.join();
        return true;
    }
    if (leftBehind) leftBehind();
    s.released = true;
    lk.unlock();
    thread_.detach();
    return false;
}

void RunWorker(WorkerState& s, const std::function<bool()>& hasWork,
               const std::function<void(std::unique_lock<std::mutex>&)>& doOne) {
    std::unique_lock<std::mutex> lk(s.m);
    for (;;) {
        s.cv.wait(lk, [&] { return hasWork() || s.stop; });
        if (!hasWork()) break;  // stopping, and everything is done
        doOne(lk);
        s.cv.notify_all();
    }
    s.ended = true;
    s.cv.notify_all();
}

bool WaitWorkerIdle(WorkerState& s, std::chrono::milliseconds wait, const std::function<bool()>& nothingWaits) {
    std::unique_lock<std::mutex> lk(s.m);
    // busy covers a job already taken but unfinished; ended releases the caller when the loop is
    // over.
    return s.cv.wait_for(lk, wait, [&] { return (nothingWaits() && !s.busy) || s.ended; });
}
