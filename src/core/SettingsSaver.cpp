/*
 * Holds at most one waiting save in a state block shared by the owner and the worker. Save fills
 * the slot, SaveOne empties it and writes the file with the lock released, and TakeOutcomes hands
 * the results back. Nothing is written until Start has run; a Save made earlier waits in the slot.
 */
#include "core/SettingsSaver.h"

#include <mutex>
#include <utility>

#include "core/IniFileWrite.h"

namespace {

struct Job {
    std::filesystem::path target;
    std::string text;
    bool deferred;
    bool asked;
};

}  // namespace

struct SettingsSaver::Shared : WorkerState {
    std::function<void()> onFinished;
    bool pending = false;
    Job job;
    std::vector<Outcome> outcomes;
};

namespace {

// Called with the lock held, which it gives up while the disk works.
void SaveOne(SettingsSaver::Shared& s, std::unique_lock<std::mutex>& lk) {
    Job job = std::move(s.job);
    // Cleared before the lock is given up, so a Save arriving during the write queues a new job
    // instead of merging with this one.
    s.pending = false;
    s.busy = true;
    lk.unlock();
    const bool ok = IniWriteFileAtomic(job.target, job.text);
    lk.lock();
    s.outcomes.push_back({ok, job.deferred, job.asked});
    s.busy = false;
    const bool tell = !s.released && s.onFinished;
    lk.unlock();
    if (tell) s.onFinished();
    lk.lock();
}

}  // namespace

SettingsSaver::SettingsSaver(std::function<void()> onFinished) : s_(std::make_shared<Shared>()) {
    s_->onFinished = std::move(onFinished);
}

SettingsSaver::~SettingsSaver() { Stop(kStopWait); }

bool SettingsSaver::Start() {
    if (!s_) return false;
    // The thread holds its own reference, so the state outlives a Stop that timed out and dropped
    // s_.
    return thread_.Start([s = s_] {
        RunWorker(
            *s, [&] { return s->pending; }, [&](std::unique_lock<std::mutex>& lk) { SaveOne(*s, lk); });
    });
}

void SettingsSaver::Save(std::filesystem::path target, std::string text, bool deferred, bool asked) {
    if (!s_) return;
    {
        std::lock_guard<std::mutex> lk(s_->m);
        // A deferred save merged into a newer one keeps its retry; one the operator asked for
        // keeps its report.
        const bool wasDeferred = s_->pending && s_->job.deferred;
        const bool wasAsked = s_->pending && s_->job.asked;
        // Example: a waiting deferred job followed by Save(deferred false, asked true) becomes one
        // job with both flags true and gives one outcome.
        s_->job = {std::move(target), std::move(text), deferred || wasDeferred, asked || wasAsked};
        s_->pending = true;
    }
    s_->cv.notify_all();
}

std::vector<SettingsSaver::Outcome> SettingsSaver::TakeOutcomes() {
    if (!s_) return {};
    std::lock_guard<std::mutex> lk(s_->m);
    return std::exchange(s_->outcomes, {});
}

bool SettingsSaver::WaitIdle(std::chrono::milliseconds wait) {
    if (!s_) return true;
    return WaitWorkerIdle(*s_, wait, [&] { return !s_->pending; });
}

bool SettingsSaver::Stop(std::chrono::milliseconds wait) {
    if (!s_) return true;
    if (thread_.Stop(*s_, wait)) return true;
    s_.reset();
    return false;
}
