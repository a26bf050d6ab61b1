// The life of the process: start-up in its order, the three timers, the two program events,
// and shut-down in its order.
#pragma once

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/SupervisorLink.h"
#include "control/logic.h"
#include "core/Plant.h"
#include "core/Settings.h"
#include "onewire/SerialPort.h"

class MainWindow;
class EventSink;
class QtPoster;
class HidBackend;
class OutputThread;
class LogWriter;
class SettingsSaver;
struct GraphModule;
struct SensorExchange;
class AcquisitionThread;
class RemoteMonitor;
class WebLink;

// Timer periods, ms.
inline constexpr int kControlTickMs = 998;
inline constexpr int kOutputExchangeMs = 94;
inline constexpr int kGraphSampleMs = 100;
// How long shut-down waits for the acquisition thread before abandoning it.
inline constexpr int kAcquisitionStopWaitMs = 1000;
inline constexpr int kAcquisitionStopWaitWin9xMs = 8000;
// How long start-up lets the log writer catch up before the window is shown (the first
// tick's messages are in the file when it appears), and a fatal error before the box.
inline constexpr int kLogCatchUpMs = 1000;
// How long shut-down lets the last-state file's write under way finish before the file is
// removed (a hung disk leaves it, and the next start reports a run cut off).
inline constexpr std::chrono::milliseconds kLastStateStopWait{2000};
// How long shut-down lets a running graph export finish before abandoning it.
inline constexpr int kExportFinishWaitMs = 15000;

// How long start-up waits for the drawing threads to run (they take well under a millisecond).
inline constexpr std::chrono::milliseconds kDrawingThreadsWait{2000};

class Application {
public:
    // settingsSeedDir: the program's own folder when it could not be written and programDir is
    // the per-user folder standing in for it (Setting.ini is then first taken from there).
    explicit Application(std::filesystem::path programDir, std::filesystem::path settingsSeedDir = {});
    // The command line without the program's name ("/CrashFile" <snapshot> on a restart).
    void SetArguments(std::vector<std::string> args) { args_ = std::move(args); }
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Start-up up to the shown window and running timers. False: a fatal failure was reported
    // and the process should end.
    bool Start();
    // Shut-down in its order; safe to call more than once. False when the acquisition thread
    // did not end in time and was left behind inside a bus operation, or when start-up could
    // not make the drawing threads (Qt's pool then keeps tasks that never run, and a normal
    // exit waits for them): the process must then end at once (quick_exit), before static
    // destructors pull the bus from under it.
    bool Shutdown();

    // A fatal error: the quit flag, the timers and the event handlers, without saving anything;
    // the remote link says "offline", with `text` as its last event.
    void StopForFatalError(const std::string& text = {});

    // A termination signal (SIGTERM, SIGINT, SIGHUP), at any moment: every box that is up is
    // answered as its Escape would (a question with No) and the main window is closed, so the
    // event loop ends, or is not entered when start-up is still running.
    void OnTerminationSignal();
    bool TerminationSignalled() const { return terminationSignalled_; }

    // The output device's backend in place of hidapi (tests, benchmarks); before Start().
    void UseHidBackend(std::unique_ptr<HidBackend> backend);
    // The bus port's opener in place of the platform's serial backend (tests); before Start().
    void UseSerialOpener(SerialOpener opener);

    Plant& plant() { return plant_; }
    MainWindow* window() { return window_.get(); }
    GraphModule& graph() { return *graph_; }
    SensorExchange& exchange() { return *exchange_; }

private:
    // Start-up's steps, in their order.
    void RestoreOrStartAfresh();
    void ReportSettingsFolder(const SettingsLoadResult& loaded);
    bool StartThreads();
    void StartGraph();
    void RefillGraph();
    void StartTimers();

    void OnControlTimer();
    void OnOutputTimer();
    void OnGraphTimer();
    void OnSensorData();
    void PressValveAgain(int valve);
    void SaveLastState();
    static void LimitSensorTable(Plant& p);

    std::vector<std::string> args_;
    SupervisorLink supervisor_;  // unconnected when the program runs on its own
    Plant plant_;
    std::filesystem::path settingsSeedDir_;
    LogicState logic_;
    std::unique_ptr<HidBackend> hid_;
    std::unique_ptr<OutputThread> output_;
    std::unique_ptr<LogWriter> logWriter_;
    std::unique_ptr<SettingsSaver> settingsSaver_;
    // Writes the last-state file off the main thread; the newest state replaces one waiting.
    std::unique_ptr<SettingsSaver> lastStateSaver_;
    int ticksSinceLastState_ = 0;
    std::shared_ptr<SensorExchange> exchange_;  // shared with the acquisition thread
    std::unique_ptr<AcquisitionThread> acquisition_;
    SerialOpener serialOpener_;  // empty: the platform backend
    std::unique_ptr<GraphModule> graph_;
    bool graphReady_ = false;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<RemoteMonitor> remote_;  // null unless [MQTT] asks for publishing
    std::unique_ptr<WebLink> web_;           // null unless [Web] asks for the phone page
    // Message-log lines logged before the remote link exists (a restart, settings warnings),
    // handed to it once it is there.
    struct EarlyLine {
        std::string text;
        uint8_t level;
        LocalTime at;
    };
    std::vector<EarlyLine> earlyLines_;
    bool collectEarlyLines_ = true;
    // Worker threads may still hold the poster after shut-down abandons them: both live until
    // the process ends.
    EventSink* sink_ = nullptr;
    QtPoster* poster_ = nullptr;
    QTimer timers_[3];
    bool graphBusy_ = false;
    bool started_ = false;
    bool terminationSignalled_ = false;
    bool shutDown_ = false;
    bool threadEnded_ = true;
    bool drawingStuck_ = false;
};
