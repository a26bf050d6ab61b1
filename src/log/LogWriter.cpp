#include "log/LogWriter.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>

#include "log/Log.h"

namespace {

struct Job {
    std::string file;
    std::string line;
    bool reportFailure;
    LocalTime stamp;
};

}  // namespace

struct LogWriter::Shared {
    FailureHandler onFailed;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> queue;
    size_t queuedBytes = 0;
    bool writing = false;   // a line is being written
    bool stop = false;
    bool ended = false;
    bool released = false;  // its owner has gone: no more failure calls
    uint64_t accepted = 0;
};

namespace {

void RunWriter(const std::shared_ptr<LogWriter::Shared>& s) {
    std::unique_lock<std::mutex> lk(s->m);
    for (;;) {
        s->cv.wait(lk, [&] { return !s->queue.empty() || s->stop; });
        if (s->queue.empty()) break;  // stopping, and everything is written
        Job job = std::move(s->queue.front());
        s->queue.pop_front();
        s->queuedBytes -= job.file.size() + job.line.size();
        s->writing = true;
        lk.unlock();
        const bool ok = WriteLogLine(job.file, job.line);
        lk.lock();
        if (!ok && job.reportFailure && s->onFailed && !s->released) {
            // Called unlocked: the handler posts to the main thread, which may be handing over.
            lk.unlock();
            s->onFailed(job.stamp);
            lk.lock();
        }
        s->writing = false;
        s->cv.notify_all();
    }
    s->ended = true;
    s->cv.notify_all();
}

}  // namespace

LogWriter::LogWriter(FailureHandler onFailed) : s_(std::make_shared<Shared>()) { s_->onFailed = std::move(onFailed); }

LogWriter::~LogWriter() { Stop(kStopWait); }

bool LogWriter::Start() {
    if (thread_.joinable() || !s_) return false;
    try {
        thread_ = std::thread([s = s_] { RunWriter(s); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool LogWriter::Append(std::string file, std::string line, bool reportFailure, const LocalTime& stamp) {
    if (!s_ || !thread_.joinable()) return false;
    {
        std::lock_guard<std::mutex> lk(s_->m);
        const size_t bytes = file.size() + line.size();
        if (s_->stop || s_->queuedBytes + bytes > kMaxQueuedBytes) return false;
        s_->queuedBytes += bytes;
        s_->queue.push_back({std::move(file), std::move(line), reportFailure, stamp});
        ++s_->accepted;
    }
    s_->cv.notify_all();
    return true;
}

bool LogWriter::Flush(std::chrono::milliseconds wait) {
    if (!s_) return true;
    std::unique_lock<std::mutex> lk(s_->m);
    return s_->cv.wait_for(lk, wait, [&] { return (s_->queue.empty() && !s_->writing) || s_->ended; });
}

uint64_t LogWriter::Accepted() const {
    if (!s_) return 0;
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->accepted;
}

bool LogWriter::Stop(std::chrono::milliseconds wait) {
    if (!s_ || !thread_.joinable()) return true;
    std::unique_lock<std::mutex> lk(s_->m);
    s_->stop = true;
    s_->cv.notify_all();
    if (s_->cv.wait_for(lk, wait, [&] { return s_->ended; })) {
        lk.unlock();
        thread_.join();
        return true;
    }
    const size_t left = s_->queue.size() + (s_->writing ? 1 : 0);
    s_->released = true;
    lk.unlock();
    std::fprintf(stderr, "stillctl: %zu строк журнала не записаны: запись в файл не закончилась за %lld мс\n", left,
                 static_cast<long long>(wait.count()));
    std::fflush(stderr);
    thread_.detach();
    s_.reset();
    return false;
}
