// One controller per program folder. Two controllers on one plant would fight over the bus port
// and send interleaved output reports to the same device, so a second start in a folder that
// already has a running controller is refused before it touches anything. Controllers in
// different folders (two plants on one computer) do not see each other. The restart supervisor
// keeps one lock of its own beside it, so that a folder has one supervisor as well.
#pragma once

#include <QLockFile>

#include <filesystem>
#include <functional>

class QLocalServer;

// Exit code of a start refused because another controller runs in the same folder: not a crash,
// so whoever restarts the controller must not try again at once.
inline constexpr int kExitAlreadyRunning = 3;
// The lock file, in the program folder.
inline constexpr const char* kLockFileName = "stillctl.lock";
// The restart supervisor's own lock beside it: one supervisor per program folder as well.
inline constexpr const char* kSupervisorLockFileName = "stillctl-supervisor.lock";

class InstanceLock {
public:
    enum class State {
        Taken,        // this process is the folder's controller
        Held,         // another live controller holds the folder
        Unavailable,  // no lock file can be made (so none is held either): run without one
    };

    // lockFileName: the controller's lock, or the supervisor's. Either way a refused start asks
    // the folder's controller to come to the front.
    explicit InstanceLock(const std::filesystem::path& programDir, const char* lockFileName = kLockFileName);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries once, without waiting.
    State Take();
    // The holder: later starts in this folder ask through a local socket named after the
    // folder to bring this controller's window to the front; each request runs raise().
    bool ServeRaiseRequests(std::function<void()> raise);
    // A refused start: asks the holder to come to the front. Waits at most a second.
    bool AskHolderToRaise();
    // Process id of the holder as its lock file names it, 0 when unknown.
    qint64 HolderPid() const;
    // The local socket's name for this folder.
    const QString& ServerName() const { return serverName_; }

private:
    bool MayBeLeftOver() const;

    QString lockPath_;
    QLockFile lock_;
    QString serverName_;
    QLocalServer* server_ = nullptr;
    std::function<void()> raise_;
};
