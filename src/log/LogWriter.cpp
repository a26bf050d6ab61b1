#include "log/LogWriter.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "log/Log.h"

namespace {

struct Job {
    std::string file;
    std::string line;
    bool reportFailure;
    LocalTime stamp;
};

}  // namespace

struct LogWriter::Shared : WorkerState {
    FailureHandler onFailed;
    std::deque<Job> queue;
    size_t queuedBytes = 0;
    uint64_t accepted = 0;
};

namespace {

// Called with the lock held, which it gives up while the disk works.
void WriteOne(LogWriter::Shared& s, std::unique_lock<std::mutex>& lk) {
    Job job = std::move(s.queue.front());
    s.queue.pop_front();
    s.queuedBytes -= job.file.size() + job.line.size();
    s.busy = true;
    lk.unlock();
    const bool ok = WriteLogLine(job.file, job.line);
    lk.lock();
    if (!ok && job.reportFailure && s.onFailed && !s.released) {
        // Called unlocked: the handler posts to the main thread, which may be handing over.
        lk.unlock();
        s.onFailed(job.stamp);
        lk.lock();
    }
    s.busy = false;
}

}  // namespace

LogWriter::LogWriter(FailureHandler onFailed) : s_(std::make_shared<Shared>()) { s_->onFailed = std::move(onFailed); }

LogWriter::~LogWriter() { Stop(kStopWait); }

bool LogWriter::Start() {
    if (!s_) return false;
    return thread_.Start([s = s_] {
        RunWorker(*s, [&] { return !s->queue.empty(); }, [&](std::unique_lock<std::mutex>& lk) { WriteOne(*s, lk); });
    });
}

bool LogWriter::Append(std::string file, std::string line, bool reportFailure, const LocalTime& stamp) {
    if (!s_ || !thread_.Running()) return false;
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
    return WaitWorkerIdle(*s_, wait, [&] { return s_->queue.empty(); });
}

uint64_t LogWriter::Accepted() const {
    if (!s_) return 0;
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->accepted;
}

bool LogWriter::Stop(std::chrono::milliseconds wait) {
    if (!s_) return true;
    size_t left = 0;
    if (thread_.Stop(*s_, wait, [&] { left = s_->queue.size() + (s_->busy ? 1 : 0); })) return true;
    std::fprintf(stderr, "stillctl: %zu строк журнала не записаны: запись в файл не закончилась за %lld мс\n", left,
                 static_cast<long long>(wait.count()));
    std::fflush(stderr);
    s_.reset();
    return false;
}
