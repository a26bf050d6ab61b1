#include "log/LogWriter.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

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
    LinkHandler onLink;
    std::deque<Job> queue;
    size_t queuedBytes = 0;
    uint64_t accepted = 0;
    size_t writing = 0;               // lines taken off the queue and not yet dealt with
    std::set<std::string> linksTold;  // writer thread only
};

namespace {

// Called with the lock held, which it gives up while the disk works. Takes every line queued
// and writes those of one file in one open, append and close: on a slow disk a line costs its
// batch's latency instead of a write of its own, so the writer keeps up with any number of
// lines. Lines keep their order within each file; the files are written in the order they
// first come in the queue.
void WriteQueued(LogWriter::Shared& s, std::unique_lock<std::mutex>& lk) {
    std::deque<Job> jobs = std::exchange(s.queue, {});
    s.queuedBytes = 0;
    s.writing = jobs.size();
    s.busy = true;
    lk.unlock();
    std::vector<bool> taken(jobs.size(), false);
    for (size_t first = 0; first < jobs.size(); ++first) {
        if (taken[first]) continue;
        const std::string file = jobs[first].file;
        std::vector<size_t> batch;
        std::vector<std::string> lines;
        for (size_t i = first; i < jobs.size(); ++i) {
            if (taken[i] || jobs[i].file != file) continue;
            taken[i] = true;
            batch.push_back(i);
            lines.push_back(std::move(jobs[i].line));
        }
        const WrittenLines w = WriteLogLines(file, lines);
        lk.lock();
        s.writing -= batch.size();
        const bool released = s.released;
        lk.unlock();
        if (released) continue;
        // The handlers are called unlocked: they post to the main thread, which may be handing over.
        if (w.link && s.onLink && s.linksTold.insert(file).second) s.onLink(file);
        for (size_t k = w.whole; k < batch.size(); ++k) {
            const Job& job = jobs[batch[k]];
            if (job.reportFailure && s.onFailed) s.onFailed(job.stamp);
        }
    }
    lk.lock();
    s.busy = false;
}

}  // namespace

LogWriter::LogWriter(FailureHandler onFailed, LinkHandler onLink) : s_(std::make_shared<Shared>()) {
    s_->onFailed = std::move(onFailed);
    s_->onLink = std::move(onLink);
}

LogWriter::~LogWriter() { Stop(kStopWait); }

bool LogWriter::Start() {
    if (!s_) return false;
    return thread_.Start([s = s_] {
        RunWorker(
            *s, [&] { return !s->queue.empty(); }, [&](std::unique_lock<std::mutex>& lk) { WriteQueued(*s, lk); });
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
    if (thread_.Stop(*s_, wait, [&] { left = s_->queue.size() + s_->writing; })) return true;
    std::fprintf(stderr, "stillctl: %zu строк журнала не записаны: запись в файл не закончилась за %lld мс\n", left,
                 static_cast<long long>(wait.count()));
    std::fflush(stderr);
    s_.reset();
    return false;
}
