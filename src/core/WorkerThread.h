// The one thread of a worker that does slow file work for the main thread (the settings saver,
// the log writer). What the two sides share lives behind a shared_ptr that the thread holds
// too, so that a thread left behind on a hung disk keeps it after its owner is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The part of the shared state that every worker has; each adds its own queue to it.
struct WorkerState {
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;      // a job is under way, without the lock
    bool stop = false;      // end once nothing waits
    bool ended = false;     // the loop has returned
    bool released = false;  // the owner has gone: nothing of it may be called any more
};

class WorkerThread {
public:
    // Runs loop on a thread of its own; false when one runs already or none could be made.
    bool Start(std::function<void()> loop);
    bool Running() const { return thread_.joinable(); }
    // Asks the loop to end once nothing waits and joins the thread (true; so also when none
    // runs). When it has not ended within wait it is left behind (false): leftBehind sees the
    // state under the lock, then released is set.
    bool Stop(WorkerState& s, std::chrono::milliseconds wait, const std::function<void()>& leftBehind = {});

private:
    std::thread thread_;
};

// The thread's loop: waits until hasWork (asked under the lock) or the stop; hands each job to
// doOne with the lock held (it unlocks around the slow part itself) and wakes the waiters after
// it; ends once stopping with nothing left.
void RunWorker(WorkerState& s, const std::function<bool()>& hasWork,
               const std::function<void(std::unique_lock<std::mutex>&)>& doOne);

// The owner's side: waits until nothing waits (nothingWaits, under the lock) and no job is
// under way, or the thread has ended; false after wait.
bool WaitWorkerIdle(WorkerState& s, std::chrono::milliseconds wait, const std::function<bool()>& nothingWaits);
