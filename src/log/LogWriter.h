// The one thread that writes the log files. The main thread logs a message into the list at
// once and hands the file line over; a Log folder on a slow or hung stick or share then holds
// up only this thread, never the control tick. Lines reach their files in the order they were
// handed over; all the lines waiting for one file are written in one open, append and close
// (WriteLogLines), so that a slow disk costs latency, never lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/WorkerThread.h"

class LogWriter {
public:
    // How long an orderly shut-down lets the writer finish what is queued.
    static constexpr std::chrono::milliseconds kStopWait{5000};
    // Lines waiting beyond this many bytes are refused (a disk that has hung for a day):
    // the memory of the controller is worth more than they are.
    static constexpr size_t kMaxQueuedBytes = size_t(32) << 20;

    // Called on the writer thread for a line handed over with reportFailure that could not
    // be written, with the time stamp it was handed over with.
    using FailureHandler = std::function<void(const LocalTime& stamp)>;

    // Called on the writer thread, once a run for each file name found to be a link (which is
    // refused, never written through).
    using LinkHandler = std::function<void(const std::string& file)>;

    explicit LogWriter(FailureHandler onFailed = {}, LinkHandler onLink = {});
    // Stops like Stop(kStopWait).
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    bool Start();
    // The owner's thread; never waits for the disk. False when the line is refused (not running, or
    // kMaxQueuedBytes wait already): it is then lost like a line that cannot be written.
    bool Append(std::string file, std::string line, bool reportFailure, const LocalTime& stamp);
    // Waits until every line handed over so far has been dealt with; false after wait.
    bool Flush(std::chrono::milliseconds wait);
    // Orderly end: what is queued is written first, within wait. If the disk does not let it,
    // one line on stderr says how many lines were not written, and the thread is left behind
    // (false).
    bool Stop(std::chrono::milliseconds wait = kStopWait);
    // Lines taken so far (tests, benchmark).
    uint64_t Accepted() const;

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    WorkerThread thread_;
};
