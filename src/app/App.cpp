#include "app/App.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/CrashRecovery.h"
#include "app/DrawingThreads.h"
#include "app/FatalHandler.h"
#include "startup/ProgramDir.h"
#include "app/QtPoster.h"
#include "app/WebLink.h"
#include "core/CrashSnapshot.h"
#include "core/LastState.h"
#include "core/SupervisorProtocol.h"
#include "core/Settings.h"
#include "core/SettingsSaver.h"
#include "graph/Graph.h"
#include "log/Log.h"
#include "log/LogWriter.h"
#include "remote/Remote.h"
#include "sensors/Acquisition.h"
#include "sensors/Sensor.h"
#include "ui/MainWindow.h"
#include "usb/HidapiBackend.h"
#include "usb/USB.h"

Application::Application(std::filesystem::path programDir, std::filesystem::path settingsSeedDir)
    : settingsSeedDir_(std::move(settingsSeedDir)) {
    plant_.ProgramDir = std::move(programDir);
    sink_ = new EventSink;
    poster_ = new QtPoster(sink_);
    plant_.poster = poster_;
    plant_.report = &LogMessage;
    // The output device starts out not open; the first exchange looks for it.
    hid_ = std::make_unique<HidapiBackend>();
    output_ = std::make_unique<OutputThread>(*hid_, poster_);
    // The writer may still run after the Application is gone (a disk that hung at shut-down):
    // it reaches only the poster, which lives as long as the process.
    QtPoster* poster = poster_;
    Plant* plant = &plant_;
    logWriter_ = std::make_unique<LogWriter>(
        [poster, plant](const LocalTime& stamp) {
            poster->PostTask([plant, stamp] { ShowLogWriteFailure(*plant, stamp); });
        },
        [poster](const std::string& file) { PostLogMessage(poster, LinkRefusedText(file), LogWarn); });
    settingsSaver_ = std::make_unique<SettingsSaver>([poster, plant] {
        poster->PostTask([plant] { FinishSettingsSaves(*plant); });
    });
    lastStateSaver_ = std::make_unique<SettingsSaver>();
    exchange_ = std::make_shared<SensorExchange>();
    acquisition_ = std::make_unique<AcquisitionThread>();
    graph_ = std::make_unique<GraphModule>();  // the empty temperature history
}

Application::~Application() {
    Shutdown();
    plant_.display = nullptr;
    output_.reset();  // before the backend it was opened through
}

void Application::UseHidBackend(std::unique_ptr<HidBackend> backend) {
    if (started_ || !backend) return;
    output_.reset();
    hid_ = std::move(backend);
    output_ = std::make_unique<OutputThread>(*hid_, poster_);
}

void Application::UseSerialOpener(SerialOpener opener) {
    if (!started_) serialOpener_ = std::move(opener);
}

bool Application::Start() {
    Plant& p = plant_;
    // Started by the restart supervisor: it hears the state from the first tick on, and a
    // fatal signal's report.
    if (supervisor_.ConnectFromEnvironment()) {
        SetFatalReportFd(supervisor_.Fd());
        // Its descriptor number may be reused by a file once the channel is closed.
        supervisor_.OnLost([this] {
            SetFatalReportFd(-1);
            if (shutDown_) return;
            // The program goes on; the operator must know that a crash now would be the end.
            LogMessage(plant_, "Связь с контролем перезапусков потеряна: при сбое программа не будет перезапущена автоматически.",
                       LogWarn);
        });
    }
    // A latch leaves the process in the tick that latches it.
    p.onAlarmLatched = [this] {
        supervisor_.SendState(plant_.ProgVar);
        SaveLastState();
    };
    // Windows 95/98/ME and NT 4.0 checks belong to the Windows build; everywhere else 0.
    p.ProgVar.IsWin9x = 0;

    // The remote link's tap: until the link is up, the lines it should publish wait here.
    p.LogTap = [this](const std::string& text, uint8_t level, const LocalTime& at) {
        if (remote_) remote_->OnLogLine(text, level, at);
        else if (collectEarlyLines_ && earlyLines_.size() < kMaxQueuedEvents) earlyLines_.push_back({text, level, at});
    };

    // Without its thread the logs are written as they are logged, as before.
    if (logWriter_->Start()) p.logWriter = logWriter_.get();
    // Loading stays on this thread (start-up needs the settings); saves go to their own.
    if (settingsSaver_->Start()) p.settingsSaver = settingsSaver_.get();
    lastStateSaver_->Start();

    window_ = std::make_unique<MainWindow>(p);  // hidden until the first tick has run
    p.display = window_.get();
    window_->AttachSensors(exchange_.get());

    p.Disp().SetLamp(LampSafety, LampOff);
    p.Disp().SetLamp(LampSignal, LampOff);
    for (int col = ColRectification; col <= ColMash; ++col) ColumnCommand(p, col, CmdStop, 0);

    const SettingsLoadResult loaded = LoadSettings(p, settingsSeedDir_);
    // Early, so that the page's message log has the start-up's lines (a restart's among them).
    std::vector<WebStartNote> webNotes;
    web_ = WebLink::Start(p, *graph_, webNotes);

    RestoreOrStartAfresh();
    ReportSettingsFolder(loaded);
    for (const WebStartNote& n : webNotes) LogMessage(p, n.text, n.level);

    if (!StartThreads()) return false;
    p.SaveCountdown = 100;
    // A clear-text password found in the file goes with the next save, and that is now.
    if (p.Settings.Mqtt.PasswordKeySeen) ScheduleSave(p);

    StartGraph();

    ControlTick(p, logic_);
    supervisor_.SendState(p.ProgVar);
    SaveLastState();
    if (p.logWriter) p.logWriter->Flush(std::chrono::milliseconds(kLogCatchUpMs));
    if (remote_) remote_->Tick(p.State);
    if (web_) web_->Tick(p.State);
    window_->FitToScreen();
    window_->show();

    StartTimers();

    sink_->onSensorData = [this] { OnSensorData(); };
    started_ = true;
    return true;
}

// A restart goes on in the old log files with the old sensor table; a normal start makes fresh
// log names and the table from the settings.
// A restart whose snapshot was lost, and a start after a run that was cut off, say so and keep
// a latched alarm; their columns stay stopped.
void Application::RestoreOrStartAfresh() {
    Plant& p = plant_;
    // Meant for this process only, like the channel's name.
    const RestartNote note = ParseRestartNote(qEnvironmentVariable(kRestartEnv).toStdString());
    qunsetenv(kRestartEnv);
    LastStateRec last;
    const bool cutOff = ReadLastState(p.ProgramDir / kLastStateFileName, last);
    SnapshotNotes notes;
    if (ReadCrashSnapshot(p, args_, &notes)) {
        RestoreAfterCrash(p, notes, [this](int valve) { PressValveAgain(valve); });
        return;
    }
    const LogFileNames names = NewLogFileNames(p);
    // The restarted run goes on in the files of the run before it when the note names them.
    p.ProgVar.LogInfo_FileName = IsProgramLogFile(p.ProgramDir, note.LogInfo_FileName) ? note.LogInfo_FileName : names.info;
    p.ProgVar.LogTermo_FileName =
        IsProgramLogFile(p.ProgramDir, note.LogTermo_FileName) ? note.LogTermo_FileName : names.termo;
    BuildSensorTable(p);
    LimitSensorTable(p);
    if (note.present)
        RestartWithoutSnapshot(p, note, note.Alarm || (cutOff && last.ProgVar.Logic.Alarm == 1));
    if (!notes.refusedLink.empty())
        LogMessage(p, "Файл восстановления " + notes.refusedLink + " оказался ссылкой на другой файл: он не прочитан и удалён, программа начинает работу заново",
                   LogWarn);
    if (!note.present && cutOff) ReportUncleanEnd(p, last);
}

// A table beyond what a restart can carry is cut, and said so: a crash must never find a
// state too large to be kept. The settings file keeps every entry.
void Application::LimitSensorTable(Plant& p) {
    std::vector<SensorParam>& table = p.ProgVar.Sensors.Sensor;
    if (table.size() <= kMaxSensorTable) return;
    LogMessage(p, "В файле настроек " + std::to_string(table.size()) + " датчиков: программа работает не более чем с " + std::to_string(kMaxSensorTable) + ", датчики после " + std::to_string(kMaxSensorTable) + "-го не используются",
               LogErr);
    table.resize(kMaxSensorTable);
}

// Every few ticks, and at once when the alarm latches; the write itself is the saver's.
void Application::SaveLastState() {
    ticksSinceLastState_ = 0;
    lastStateSaver_->TakeOutcomes();  // a failed write is tried again with the next state
    lastStateSaver_->Save(plant_.ProgramDir / kLastStateFileName, LastStateText(plant_.ProgVar, plant_.Time().Now()), false);
}

void Application::ReportSettingsFolder(const SettingsLoadResult& loaded) {
    Plant& p = plant_;
    // Said once a run, so that an operator looking for his files finds them.
    if (!settingsSeedDir_.empty()) {
        // Installed into the system, the program's folder is not its to write, even for root.
        const bool installed = InstalledLayout(settingsSeedDir_);
        std::string note = std::string(installed ? "Программа установлена в папку " : "Папка программы ") +
                           Utf8Path(settingsSeedDir_) + (installed ? ": " : " закрыта для записи: ") +
                           "настройки, журналы и графики хранятся в папке " + Utf8Path(p.ProgramDir);
        if (!loaded.copiedFrom.empty()) note += " (файл настроек скопирован из папки программы)";
        if (loaded.created) note += " (создан файл настроек по умолчанию)";
        LogMessage(p, note, LogInfo);
    }
    if (!loaded.warning.empty()) LogMessage(p, loaded.warning, LogWarn);
}

// The output link's, the remote link's and the acquisition thread; false (reported) when one
// cannot be created.
bool Application::StartThreads() {
    Plant& p = plant_;
    // Before anything is painted: the error box of a thread below paints too.
    const DrawingThreads drawing = StartDrawingThreads(kDrawingThreadsWait);
    if (!drawing.Ready()) {
        drawingStuck_ = true;
        const char* text = "Не удалось создать потоки рисования окна.";
        LogMessage(p, text, LogErr);
        std::fprintf(stderr, "stillctl: %s\n", text);
        // Without a single one the box itself would never be painted.
        if (drawing.running > 0) p.Disp().ShowMessage(kProductTitle, text, MsgIcon::Error);
        if (p.logWriter) p.logWriter->Flush(std::chrono::milliseconds(kLogCatchUpMs));
        return false;
    }
    sink_->onLog = [this](const std::string& text, uint8_t level) { LogMessage(plant_, text, level); };
    const uint16_t outputIndex = OutputDeviceIndex(p.Settings.Output.DeviceIndex);
    const std::string& outputPort = p.Settings.Output.DevicePort;
    if (outputIndex == kOutputNoDevice && outputPort.empty()) {
        LogMessage(p, "Номер устройства вывода DeviceIndex = " + std::to_string(p.Settings.Output.DeviceIndex) + " в файле настроек вне пределов 0.." + std::to_string(kOutputMaxDeviceIndex) + ": устройство вывода не используется", LogWarn);
    }
    if (!output_->Start(outputIndex, outputPort)) {
        const char* text = "Не удалось создать поток устройства вывода.";
        LogMessage(p, text, LogErr);
        p.Disp().ShowMessage(kProductTitle, text, MsgIcon::Error);
        return false;
    }

    remote_ = RemoteMonitor::Start(p, QSysInfo::machineHostName().toStdString());
    // The lines logged so far (its own start-up lines among them) go to the link, which queues
    // them until it connects; from now on the tap set at start hands each line straight on.
    if (remote_)
        for (const EarlyLine& l : earlyLines_) remote_->OnLogLine(l.text, l.level, l.at);
    collectEarlyLines_ = false;
    earlyLines_.clear();
    earlyLines_.shrink_to_fit();

    // The exchange is filled before the thread exists, so without its lock.
    FillExchangeForStart(p, *exchange_);
    if (!acquisition_->Start(exchange_, poster_, p.QuitRequested, p.ProgramDir, serialOpener_)) {
        const char* text = "Не удалось создать поток чтения данных из датчиков.";
        LogMessage(p, text, LogErr);
        p.Disp().ShowMessage(kProductTitle, text, MsgIcon::Error);
        return false;
    }
    return true;
}

void Application::StartGraph() {
    Plant& p = plant_;
    GraphParams gp;
    gp.FontName = "Arial";
    gp.FontSize = 8;
    EventPoster* poster = poster_;
    // Graph messages may come from the export thread: always through the event queue.
    gp.Log = [poster](const std::string& text, int type) {
        PostLogMessage(poster, text, type == 1 ? LogWarn : type == 2 ? LogErr
                                                                     : LogInfo);
    };
    gp.clock = &p.Time();
    gp.ProgramDir = p.ProgramDir;
    graphReady_ = window_->InitGraph(*graph_, gp);
    if (!graphReady_) LogMessage(p, "Неудачная инициализация графика.", LogErr);
    window_->HandGraphStyle();
    if (graphReady_) RefillGraph();
    window_->ShowThresholds();
    if (graphReady_) GraphRedraw(*graph_);
}

// After any start on a day that had runs before (a crash, a restart, a start the same day) the
// graph shows the whole day again, and the midnight export covers it: the day's temperature
// log lines are its history up to now.
void Application::RefillGraph() {
    Plant& p = plant_;
    const LocalTime now = p.Time().Now();
    std::vector<GraphRecord> records;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(p.ProgramDir / "Log", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("Termo_", 0) != 0 || e.path().extension() != ".log" || !e.is_regular_file(ec)) continue;
        // Only a file written within the last day can hold lines of today.
        const auto written = e.last_write_time(ec);
        if (ec || std::filesystem::file_time_type::clock::now() - written > std::chrono::hours(25)) continue;
        for (const TermoLogRecord& r : ReadTermoLogDay(e.path(), now)) records.push_back({GraphTime(r.At), r.Termo});
    }
    GraphRefill(*graph_, std::move(records), GraphTime(now));
}

void Application::StartTimers() {
    timers_[0].setTimerType(Qt::PreciseTimer);
    timers_[1].setTimerType(Qt::PreciseTimer);
    QObject::connect(&timers_[0], &QTimer::timeout, [this] { OnControlTimer(); });
    QObject::connect(&timers_[1], &QTimer::timeout, [this] { OnOutputTimer(); });
    QObject::connect(&timers_[2], &QTimer::timeout, [this] { OnGraphTimer(); });
    timers_[0].start(kControlTickMs);
    timers_[1].start(kOutputExchangeMs);
    timers_[2].start(kGraphSampleMs);
}

void Application::OnTerminationSignal() {
    terminationSignalled_ = true;
    // A box runs an event loop of its own until the operator answers it, and a signal must not
    // wait for him: start-up's error box, a confirmation, the settings window's colour chooser.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QDialog*>(w);
        if (box && box->isVisible() && box->isModal()) box->reject();
    }
    if (window_) window_->close();
}

// The button is set pressed and its click posted: the window's own handler then sets the
// manual valve, the button texts and the lamp, once the event loop runs.
void Application::PressValveAgain(int valve) {
    QPushButton* b = window_->form().valve[static_cast<size_t>(valve - 1)];
    b->setChecked(true);
    QMetaObject::invokeMethod(
        b, [b] { emit b->clicked(b->isChecked()); }, Qt::QueuedConnection);
}

// The state goes out after every tick, also while an earlier tick waits in a modal box: the
// program is alive then.
void Application::OnControlTimer() {
    ControlTick(plant_, logic_);
    supervisor_.SendState(plant_.ProgVar);
    if (++ticksSinceLastState_ >= kLastStateEveryTicks) SaveLastState();
    if (remote_) remote_->Tick(plant_.State);
    if (web_) web_->Tick(plant_.State);
}

// The exchange keeps its own busy flag: a nested call (a modal box inside it) returns at once.
void Application::OnOutputTimer() { OutputExchange(plant_, *output_); }

void Application::OnGraphTimer() {
    if (graphBusy_ || !graphReady_) return;
    graphBusy_ = true;
    GraphSampleTimer(*graph_, plant_);
    graphBusy_ = false;
}

void Application::OnSensorData() { MergeSensorData(plant_, *exchange_); }

void Application::StopForFatalError(const std::string& text) {
    plant_.QuitRequested = true;
    // Subscribers hear at once that the plant is no longer controlled, not when the box is
    // closed; the link's thread does it while the box is up.
    if (remote_) remote_->StopNow(text, plant_.Time().Now());
    for (QTimer& t : timers_) {
        t.stop();
        QObject::disconnect(&t, nullptr, nullptr, nullptr);
    }
    sink_->Unbind();
    poster_->Close();
    if (window_) window_->DetachGraph();
    // What was logged up to the error belongs in the file before the box is up.
    if (plant_.logWriter) plant_.logWriter->Flush(std::chrono::milliseconds(kLogCatchUpMs));
}

bool Application::Shutdown() {
    if (shutDown_ || !started_) return threadEnded_ && !drawingStuck_;
    shutDown_ = true;
    Plant& p = plant_;
    // An orderly end: no restart, whatever the rest of the shut-down takes.
    supervisor_.SendEnd();
    p.QuitRequested = true;
    if (window_) window_->hide();
    for (QTimer& t : timers_) {
        t.stop();
        QObject::disconnect(&t, nullptr, nullptr, nullptr);
    }
    sink_->Unbind();
    poster_->Close();
    p.onAlarmLatched = nullptr;
    // An orderly end leaves no last state: the next start is no start after a cut-off.
    if (lastStateSaver_->Stop(kLastStateStopWait)) {
        std::error_code ec;
        std::filesystem::remove(p.ProgramDir / kLastStateFileName, ec);
    }
    // The save under way (and a newer one waiting) completes first; then a change still
    // pending is saved here, before the end, and its outcome logged.
    if (settingsSaver_->Stop(SettingsSaver::kStopWait)) {
        FinishSettingsSaves(p);
        p.settingsSaver = nullptr;
        SavePendingSettings(p);
    } else {
        p.settingsSaver = nullptr;
        std::fprintf(stderr, "stillctl: настройки не сохранены: запись файла %s не закончилась за %lld мс\n",
                     Utf8Path(p.ProgramDir / kSettingsFileName).c_str(),
                     static_cast<long long>(SettingsSaver::kStopWait.count()));
    }
    // No final report is sent. A write the device never answers leaves the link's thread
    // behind; the backend it uses then stays until the process ends.
    const bool outputEnded = OutputClose(*output_);
    if (!outputEnded) (void)hid_.release();
    // The pages open on phones see the connection end.
    if (web_) web_->Stop();
    if (remote_) {
        // Subscribers hear "offline" from us rather than from the broker's last will.
        plant_.LogTap = nullptr;
        remote_->Stop();
    }
    // A thread stuck in a bus operation is left behind holding only the exchange.
    threadEnded_ = acquisition_->Stop(std::chrono::milliseconds(
        p.ProgVar.IsWin9x ? kAcquisitionStopWaitWin9xMs : kAcquisitionStopWaitMs));
    if (window_) window_->DetachGraph();
    // A day's images take a few seconds: let an export under way finish rather than lose the
    // day's graph, within a bound, before it is abandoned.
    const auto exportDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExportFinishWaitMs);
    while (graph_->ExportRunning && std::chrono::steady_clock::now() < exportDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    GraphShutdown(*graph_);
    // Last, so that whatever the shut-down logged is written too.
    const bool logEnded = logWriter_->Stop(LogWriter::kStopWait);
    p.logWriter = nullptr;
    threadEnded_ = threadEnded_ && outputEnded && logEnded;
    return threadEnded_;
}
