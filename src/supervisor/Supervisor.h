// The restart supervisor: starts the controller, hears its state over a local channel once per
// control tick, and when the controller ends without its "ending normally" word (a signal, any
// exit, or silence for kSilenceLimit, after which it is ended here), writes the crash snapshot
// from the last state and starts it again with "/CrashFile". A new controller is started only
// once the previous one has ended (its process reaped), so it never meets the old one's lock.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

class QLocalSocket;
class QMessageBox;

// A controller that says nothing this long is hung (a fatal-error box left on screen included).
inline constexpr std::chrono::milliseconds kSilenceLimit{10000};
// Until its first state a starting controller may take longer: settings, logs and the lock on
// a slow disk. Killing it then would only make the next start slower still.
inline constexpr std::chrono::milliseconds kStartupSilenceLimit{60000};
// After the last word, how long the orderly shut-down may take before it is cut short.
inline constexpr std::chrono::milliseconds kShutdownLimit{30000};
// Restarts allowed within the window before the supervisor gives up.
inline constexpr int kMaxRestarts = 5;
inline constexpr std::chrono::minutes kRestartWindow{10};
// A controller that could not even be started is tried again after this pause.
inline constexpr std::chrono::milliseconds kStartRetryDelay{1000};
// The pause before each restart of a series: the first at once, then longer, so that a fault
// of a moment at start-up does not use up every restart within a second.
inline constexpr std::chrono::milliseconds kRestartDelays[] = {std::chrono::milliseconds(0), std::chrono::seconds(1),
                                                               std::chrono::seconds(2), std::chrono::seconds(5),
                                                               std::chrono::seconds(10)};
// A run this long was healthy: its end starts a new series.
inline constexpr std::chrono::seconds kHealthyRun{60};
// The snapshot file, in the controller's program folder.
inline constexpr const char* kSnapshotFileName = "CrashSnapshot.json";
// While a box is up it is raised this often: the controller's new window must not cover it.
inline constexpr std::chrono::milliseconds kBoxRaiseEvery{500};
// The controller's exit code when another controller already runs in its folder.
inline constexpr int kControllerAlreadyRunning = 3;

// At most kMaxRestarts restarts within any kRestartWindow.
class RestartPolicy {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // True (and counted) when one more restart is allowed at `now`.
    bool Allow(TimePoint now);

private:
    std::deque<TimePoint> restarts_;
};

// The pause before the next restart: the series of kRestartDelays, begun again after a run that
// lasted kHealthyRun.
class RestartBackOff {
public:
    std::chrono::milliseconds Next(std::chrono::steady_clock::duration lastRun);

private:
    size_t inSeries_ = 0;
};

// Writes the snapshot text where it can be written: the program folder first, else the user's
// runtime folder (XDG_RUNTIME_DIR), else the system's temporary folder, each write checked to
// the disk (every byte, the flush, the rename). Returns the file, or an empty path when no
// folder took it; *refused gets each folder that did not.
std::filesystem::path WriteSnapshotFile(const std::filesystem::path& programDir, std::string_view text,
                                        std::vector<std::filesystem::path>* refused = nullptr);

// The crash snapshot from the last state: Crash.Err and Crash.Count set, and every reading
// marked not current, so that the new run acts on no temperature older than its own first one.
nlohmann::json MakeSnapshot(const nlohmann::json& state, const std::string& err, uint8_t count);

class Supervisor : public QObject {
public:
    struct Options {
        std::string controller;              // the controller's executable
        std::vector<std::string> firstArgs;  // its arguments on the first start only
        std::filesystem::path programDir;    // its program folder (snapshot, Log)
        bool printState = false;             // every state line on standard output
    };
    explicit Supervisor(Options o);
    ~Supervisor() override;

    // Listens and starts the controller. False: the channel could not be opened.
    bool Start();
    // The supervisor is asked to end: the controller is ended in order, not restarted.
    void Stop();
    // Called with the exit code once the supervisor is done.
    std::function<void(int)> onDone;

private:
    void StartController(const QStringList& args, const std::string& restartNote);
    void OnConnection();
    void OnReadable();
    void OnLine(const std::string& line);
    void OnSilence();
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void OnStartFailed();
    void AfterEnd(const std::string& err, bool showFatalBox);
    void Restart(const std::string& err);
    void GiveUp(const std::string& err, const std::string& why);
    void Say(const std::string& text);
    // The restart box: one, its texts one under another while it is up.
    void ShowBox(const QString& text);
    QMessageBox* NewBox(const QString& text);
    void KeepBoxesOnTop();
    std::string FatalDescription() const;
    bool PeerIsController(QLocalSocket* s) const;

    Options o_;
    QLocalServer server_;
    QProcess* proc_ = nullptr;
    QLocalSocket* conn_ = nullptr;
    std::string buffer_;
    QTimer silence_;
    QTimer shutdownLimit_;
    QTimer restartDelay_;
    RestartPolicy policy_;
    RestartBackOff backOff_;
    std::chrono::steady_clock::time_point startedAt_;
    bool stateHeard_ = false;  // the running controller has sent a state
    std::string unrecovered_;  // the end of the last run that was going, until a run goes again
    nlohmann::json state_;     // the last ProgVar heard, kept across restarts
    uint8_t lastCount_ = 0;
    bool endedNormally_ = false;
    bool hung_ = false;
    bool stopping_ = false;
    bool fatalHeard_ = false;
    std::string fatalFile_;
    int fatalLine_ = 0;
    std::string fatalErr_;
    QMessageBox* box_ = nullptr;
    QMessageBox* giveUpBox_ = nullptr;
    QTimer onTop_;
    bool gaveUp_ = false;
};
