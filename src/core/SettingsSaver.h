// Settings saves on a thread of their own: writing Setting.ini, flushing it to the disk
// (fsync) and the rename take as long as the disk wants, and a slow or hung one must not hold
// up the control tick. The main thread makes the text and hands it over; the outcome comes
// back to it (FinishSettingsSaves) for the warning and the retry.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/WorkerThread.h"

class SettingsSaver {
public:
    // A save must complete before the program ends; only a disk hung this long stops it.
    static constexpr std::chrono::milliseconds kStopWait{10000};

    struct Outcome {
        bool ok;
        bool deferred;  // a deferred save (or one merged with it): a failure keeps it pending
        bool asked;     // the operator asked for it (or for one merged with it): a failure is told
    };

    // Called on the saver thread after each save; the owner tells its main thread to take the
    // outcomes.
    explicit SettingsSaver(std::function<void()> onFinished = {});
    // Stops like Stop(kStopWait).
    ~SettingsSaver();
    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    bool Start();
    bool Running() const { return thread_.Running(); }
    // Owner's thread; never waits for the disk. The text replaces one not yet being written:
    // it holds every change of the older one.
    void Save(std::filesystem::path target, std::string text, bool deferred, bool asked = false);
    // Owner's thread: the outcomes of the saves done since the last call, in order.
    std::vector<Outcome> TakeOutcomes();
    // True once nothing waits and nothing is being written (tests).
    bool WaitIdle(std::chrono::milliseconds wait);
    // Lets the save under way and the one waiting complete, then ends the thread. False when
    // the disk held them longer than wait: the thread is then left behind.
    bool Stop(std::chrono::milliseconds wait = kStopWait);

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    WorkerThread thread_;
};
