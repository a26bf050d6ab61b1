// One controller per program folder. Two controllers on one plant would fight over the bus port
// and send interleaved output reports to the same device, so a second start in a folder that
// already has a running controller is refused before it touches anything. Controllers in
// different folders (two plants on one computer) do not see each other.
#pragma once

#include <QLockFile>

#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;
class QWidget;

// Exit code of a start refused because another controller runs in the same folder: not a crash,
// so whoever restarts the controller must not try again at once.
inline constexpr int kExitAlreadyRunning = 3;
// The lock file, in the program folder.
inline constexpr const char* kLockFileName = "stillctl.lock";

class InstanceLock {
public:
    enum class State {
        Taken,        // this process is the folder's controller
        Held,         // another live controller holds the folder
        Unavailable,  // no lock file can be made (so none is held either): run without one
    };

    explicit InstanceLock(const std::filesystem::path& programDir);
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

// Brings a window and the box the program has open to the front; a hidden window stays hidden.
void BringToFront(QWidget* window);

// A start refused: the box "Программа уже запущена" until the operator closes it or a
// termination signal arrives, then the running controller is asked to come to the front.
// Returns the process exit code.
int RefuseSecondStart(InstanceLock& lock);
