#include "core/SettingsSaver.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/IniFileWrite.h"

namespace {

struct Job {
    std::filesystem::path target;
    std::string text;
    bool deferred;
};

}  // namespace

struct SettingsSaver::Shared {
    std::function<void()> onFinished;
    std::mutex m;
    std::condition_variable cv;
    bool pending = false;
    Job job;
    bool writing = false;
    bool stop = false;
    bool ended = false;
    bool released = false;
    std::vector<Outcome> outcomes;
};

namespace {

void RunSaver(const std::shared_ptr<SettingsSaver::Shared>& s) {
    std::unique_lock<std::mutex> lk(s->m);
    for (;;) {
        s->cv.wait(lk, [&] { return s->pending || s->stop; });
        if (!s->pending) break;  // stopping, and the last save is done
        Job job = std::move(s->job);
        s->pending = false;
        s->writing = true;
        lk.unlock();
        const bool ok = IniWriteFileAtomic(job.target, job.text);
        lk.lock();
        s->outcomes.push_back({ok, job.deferred});
        s->writing = false;
        const bool tell = !s->released && s->onFinished;
        lk.unlock();
        if (tell) s->onFinished();
        lk.lock();
        s->cv.notify_all();
    }
    s->ended = true;
    s->cv.notify_all();
}

}  // namespace

SettingsSaver::SettingsSaver(std::function<void()> onFinished) : s_(std::make_shared<Shared>()) {
    s_->onFinished = std::move(onFinished);
}

SettingsSaver::~SettingsSaver() { Stop(kStopWait); }

bool SettingsSaver::Start() {
    if (thread_.joinable() || !s_) return false;
    try {
        thread_ = std::thread([s = s_] { RunSaver(s); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SettingsSaver::Save(std::filesystem::path target, std::string text, bool deferred) {
    if (!s_) return;
    {
        std::lock_guard<std::mutex> lk(s_->m);
        // A deferred save merged into a newer one keeps its retry.
        const bool wasDeferred = s_->pending && s_->job.deferred;
        s_->job = {std::move(target), std::move(text), deferred || wasDeferred};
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
    std::unique_lock<std::mutex> lk(s_->m);
    return s_->cv.wait_for(lk, wait, [&] { return (!s_->pending && !s_->writing) || s_->ended; });
}

bool SettingsSaver::Stop(std::chrono::milliseconds wait) {
    if (!s_ || !thread_.joinable()) return true;
    std::unique_lock<std::mutex> lk(s_->m);
    s_->stop = true;
    s_->cv.notify_all();
    if (s_->cv.wait_for(lk, wait, [&] { return s_->ended; })) {
        lk.unlock();
        thread_.join();
        return true;
    }
    s_->released = true;
    lk.unlock();
    thread_.detach();
    s_.reset();
    return false;
}
