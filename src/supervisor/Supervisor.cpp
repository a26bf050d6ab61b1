#include "supervisor/Supervisor.h"

#include <QGuiApplication>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QDir>
#include <QTemporaryFile>
#include <QUuid>

#include <algorithm>
#include <cstdio>

#include "core/ConstStruct.h"
#include "core/CrashSnapshot.h"
#include "core/FatalError.h"
#include "core/IniFileWrite.h"
#include "core/LastState.h"
#include "core/Plant.h"
#include "core/SupervisorProtocol.h"
#include "log/Log.h"
#include "supervisor/SignalName.h"

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#endif

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A line this long is no state of ours: no longer than the snapshot the controller would take.
constexpr size_t kMaxLineBytes = kMaxSnapshotBytes;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::filesystem::path FromQ(const QString& s) { return PathFromUtf8(s.toUtf8().toStdString()); }

}  // namespace

bool RestartPolicy::Allow(TimePoint now) {
    while (!restarts_.empty() && now - restarts_.front() >= kRestartWindow) restarts_.pop_front();
    if (restarts_.size() >= static_cast<size_t>(kMaxRestarts)) return false;
    restarts_.push_back(now);
    return true;
}

std::chrono::milliseconds RestartBackOff::Next(std::chrono::steady_clock::duration lastRun) {
    if (lastRun >= kHealthyRun) inSeries_ = 0;
    constexpr size_t steps = std::size(kRestartDelays);
    return kRestartDelays[std::min(inSeries_++, steps - 1)];
}

namespace {

// A shared folder (the temporary one) gets a file of a name nobody could foresee, made by this
// process alone and readable by this user only; the checked write then takes its place.
fs::path WriteSnapshotInSharedFolder(const fs::path& dir, std::string_view text) {
    QTemporaryFile reserved(Q(Utf8Path(dir / "stillctl-CrashSnapshot-XXXXXX.json")));
    reserved.setAutoRemove(false);
    if (!reserved.open()) return {};
    const fs::path file = FromQ(reserved.fileName());
    reserved.close();
    if (IniWriteFileAtomic(file, text)) return file;
    std::error_code ec;
    fs::remove(file, ec);
    return {};
}

}  // namespace

fs::path WriteSnapshotFile(const fs::path& programDir, std::string_view text, std::vector<fs::path>* refused) {
    const fs::path inProgramDir = programDir / kSnapshotFileName;
    if (IniWriteFileAtomic(inProgramDir, text)) return inProgramDir;
    if (refused) refused->push_back(programDir);
    std::vector<fs::path> elsewhere;
    // The user's runtime folder lives in memory and is his alone; the temporary folder is
    // there on every system.
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        elsewhere.push_back(FromQ(runtime));
    elsewhere.push_back(FromQ(QDir::tempPath()));
    for (const fs::path& dir : elsewhere) {
        // A folder that is not there is no place for it (Qt names none then, and a relative
        // name would put it wherever this process happens to stand).
        std::error_code ec;
        if (!dir.is_absolute() || !fs::is_directory(dir, ec)) continue;
        if (fs::path file = WriteSnapshotInSharedFolder(dir, text); !file.empty()) return file;
        if (refused) refused->push_back(dir);
    }
    return {};
}

json MakeSnapshot(const json& state, const std::string& err, uint8_t count) {
    json snap = state.is_object() ? state : json::object();
    if (snap.contains("Sensors") && snap["Sensors"].is_object() && snap["Sensors"].contains("Sensor") &&
        snap["Sensors"]["Sensor"].is_array()) {
        for (json& s : snap["Sensors"]["Sensor"]) {
            if (!s.is_object()) continue;
            s["UpdateCount"] = 0;
            if (s.contains("Flag") && s["Flag"].is_number_integer())
                s["Flag"] = s["Flag"].get<int64_t>() & ~static_cast<int64_t>(SensorUpdated);
        }
    }
    snap["Crash"] = {{"Count", count}, {"Err", err}};
    return snap;
}

Supervisor::Supervisor(Options o) : o_(std::move(o)) {
    silence_.setSingleShot(true);
    silence_.setInterval(kSilenceLimit);
    connect(&silence_, &QTimer::timeout, this, &Supervisor::OnSilence);
    shutdownLimit_.setSingleShot(true);
    shutdownLimit_.setInterval(kShutdownLimit);
    connect(&shutdownLimit_, &QTimer::timeout, this, [this] {
        Say("программа не закончила работу за " + std::to_string(kShutdownLimit.count() / 1000) + " с и остановлена");
        if (proc_) proc_->kill();
    });
    restartDelay_.setSingleShot(true);
    connect(&server_, &QLocalServer::newConnection, this, &Supervisor::OnConnection);
    onTop_.setInterval(kBoxRaiseEvery);
    connect(&onTop_, &QTimer::timeout, this, &Supervisor::KeepBoxesOnTop);
}

Supervisor::~Supervisor() {
    if (proc_) {
        proc_->disconnect(this);
        proc_->kill();
        proc_->waitForFinished(5000);
    }
}

bool Supervisor::Start() {
#ifdef Q_OS_LINUX
    // No name in the file system; the peer's process is checked on every connection instead.
    server_.setSocketOptions(QLocalServer::AbstractNamespaceOption);
#else
    server_.setSocketOptions(QLocalServer::UserAccessOption);
#endif
    const QString name = "stillctl-supervisor-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!server_.listen(name)) {
        Say("не удалось открыть канал связи с программой: " + server_.errorString().toStdString());
        return false;
    }
    QStringList args;
    for (const std::string& a : o_.firstArgs) args << Q(a);
    StartController(args, {});
    return true;
}

void Supervisor::StartController(const QStringList& args, const std::string& restartNote) {
    endedNormally_ = hung_ = fatalHeard_ = stateHeard_ = false;
    fatalFile_.clear();
    fatalErr_.clear();
    fatalLine_ = 0;
    buffer_.clear();
    proc_ = new QProcess(this);
    proc_->setProgram(Q(o_.controller));
    proc_->setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kSupervisorEnv, server_.serverName());
    // Only a restart carries a note; the operator's own start never inherits one.
    if (restartNote.empty()) env.remove(kRestartEnv);
    else env.insert(kRestartEnv, Q(restartNote));
    proc_->setProcessEnvironment(env);
    proc_->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(proc_, &QProcess::finished, this, &Supervisor::OnFinished);
    connect(proc_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) OnStartFailed();
    });
    startedAt_ = std::chrono::steady_clock::now();
    proc_->start();
    silence_.start(kStartupSilenceLimit);
}

bool Supervisor::PeerIsController(QLocalSocket* s) const {
#ifdef Q_OS_LINUX
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return proc_ && cred.pid == proc_->processId();
#else
    (void)s;
    return proc_ != nullptr;
#endif
}

void Supervisor::OnConnection() {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        // Only the controller started here may speak: anything else could feed us a state.
        if (conn_ || !PeerIsController(s)) {
            s->abort();
            s->deleteLater();
            continue;
        }
        conn_ = s;
        connect(s, &QLocalSocket::readyRead, this, &Supervisor::OnReadable);
    }
}

void Supervisor::OnReadable() {
    if (!conn_) return;
    const QByteArray bytes = conn_->readAll();
    buffer_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t at = 0;
    for (size_t nl; (nl = buffer_.find('\n', at)) != std::string::npos; at = nl + 1)
        OnLine(buffer_.substr(at, nl - at));
    buffer_.erase(0, at);
    if (buffer_.size() > kMaxLineBytes) buffer_.clear();
}

void Supervisor::OnLine(const std::string& line) {
    if (line.empty()) return;
    const json j = json::parse(line, nullptr, false);
    if (!j.is_object()) return;  // a line cut in two by a fatal signal, or nonsense
    if (const auto it = j.find(kStateKey); it != j.end() && it->is_object()) {
        state_ = *it;
        if (!stateHeard_) {
            // This run got going: a cause carried over from failed starts is told.
            stateHeard_ = true;
            unrecovered_.clear();
        }
        if (!endedNormally_) silence_.start(kSilenceLimit);
        if (o_.printState) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }
    if (const auto it = j.find(kEndKey); it != j.end() && *it == true) {
        endedNormally_ = true;
        silence_.stop();
        shutdownLimit_.start();
    }
    if (const auto it = j.find(kFatalKey); it != j.end() && it->is_object()) {
        fatalHeard_ = true;
        fatalFile_ = it->value("File", std::string());
        fatalLine_ = it->value("Line", 0);
        fatalErr_ = it->value("Err", std::string());
    }
}

void Supervisor::OnSilence() {
    if (!proc_ || endedNormally_) return;
    hung_ = true;
    Say(stateHeard_ ? "программа не отвечает " + std::to_string(kSilenceLimit.count() / 1000) + " с: она будет остановлена"
                    : "программа не ответила за " + std::to_string(kStartupSilenceLimit.count() / 1000) +
                          " с после запуска: она будет остановлена");
    proc_->kill();  // also a stopped (SIGSTOP) process
}

std::string Supervisor::FatalDescription() const {
    if (fatalFile_.empty()) return fatalErr_;
    return "файл \"" + fatalFile_ + "\", строка " + std::to_string(fatalLine_) + ": " + fatalErr_;
}

void Supervisor::OnFinished(int exitCode, QProcess::ExitStatus status) {
    // What the controller wrote before it ended is still in the channel.
    if (conn_) {
        while (conn_->bytesAvailable() > 0 || conn_->waitForReadyRead(50)) OnReadable();
        conn_->deleteLater();
        conn_ = nullptr;
    }
    silence_.stop();
    shutdownLimit_.stop();
    proc_->deleteLater();
    proc_ = nullptr;

    if (endedNormally_ || stopping_) {
        if (onDone) onDone(0);
        return;
    }
    if (status == QProcess::NormalExit && exitCode == kControllerAlreadyRunning) {
        Say("в папке программы уже работает другая копия программы: перезапуска не будет");
        if (onDone) onDone(kControllerAlreadyRunning);
        return;
    }
    std::string err;
    if (fatalHeard_) err = FatalDescription();
    else if (hung_ && stateHeard_)
        err = "программа не отвечала " + std::to_string(kSilenceLimit.count() / 1000) + " с и была остановлена";
    else if (hung_)
        err = "программа не ответила за " + std::to_string(kStartupSilenceLimit.count() / 1000) +
              " с после запуска и была остановлена";
    else if (status == QProcess::CrashExit) err = "программа завершена сигналом " + std::to_string(exitCode) + SignalName(exitCode);
    else err = "программа завершилась без штатного завершения работы, код " + std::to_string(exitCode);
    // A fatal signal could not show its box from inside the program: it is shown here.
    AfterEnd(err, fatalHeard_ && status == QProcess::CrashExit);
}

void Supervisor::OnStartFailed() {
    const std::string err = "не удалось запустить программу " + o_.controller;
    Say(err);
    silence_.stop();
    if (proc_) {
        proc_->disconnect(this);
        proc_->deleteLater();
        proc_ = nullptr;
    }
    QTimer::singleShot(kStartRetryDelay, this, [this, err] {
        if (!stopping_) AfterEnd(err, false);
    });
}

void Supervisor::AfterEnd(const std::string& ended, bool showFatalBox) {
    if (showFatalBox)
        ShowBox(Q(FatalErrorText(fatalFile_.c_str(), fatalLine_, fatalErr_) + "\n\nПрограмма запускается снова."));
    // The end of a run that was going is what the operator must learn; a restart that then
    // fails before its first state adds its own cause behind it, without hiding it.
    if (stateHeard_) unrecovered_ = ended;
    const std::string err = stateHeard_ || unrecovered_.empty() ? ended : unrecovered_ + "; после перезапуска: " + ended;
    const auto now = std::chrono::steady_clock::now();
    if (!policy_.Allow(now)) {
        GiveUp(err, "программа перезапускалась " + std::to_string(kMaxRestarts) + " раз за " +
                        std::to_string(kRestartWindow.count()) + " минут");
        return;
    }
    const std::chrono::milliseconds delay = backOff_.Next(now - startedAt_);
    if (delay.count() == 0) {
        Restart(err);
        return;
    }
    Say("следующий запуск через " + std::to_string(delay.count() / 1000) + " с: " + err);
    restartDelay_.disconnect();
    connect(&restartDelay_, &QTimer::timeout, this, [this, err] {
        if (!stopping_) Restart(err);
    });
    restartDelay_.start(delay);
}

void Supervisor::Restart(const std::string& err) {
    QStringList args;
    json note = {{"Err", err}, {"Alarm", 0}};
    if (state_.is_object()) {
        if (const auto l = state_.find("Logic"); l != state_.end() && l->is_object())
            note["Alarm"] = l->value("Alarm", 0) == 1 ? 1 : 0;
        for (const char* key : {"LogInfo_FileName", "LogTermo_FileName"})
            if (const auto f = state_.find(key); f != state_.end() && f->is_string()) note[key] = *f;
        uint8_t count = lastCount_;
        if (const auto c = state_.find("Crash"); c != state_.end() && c->is_object())
            count = std::max<uint8_t>(count, static_cast<uint8_t>(c->value("Count", 0) & 0xFF));
        if (count < 255) ++count;
        const std::string text = MakeSnapshot(state_, err, count).dump(1, ' ', false, json::error_handler_t::replace);
        std::vector<fs::path> refused;
        const fs::path file = WriteSnapshotFile(o_.programDir, text, &refused);
        std::string folders;
        for (const fs::path& dir : refused) folders += (folders.empty() ? "" : ", ") + Utf8Path(dir);
        if (!file.empty()) {
            args << kCrashFileSwitch << Q(Utf8Path(file));
            lastCount_ = count;
            if (!refused.empty()) Say("файл восстановления не записан в папку " + folders + ": он записан в " + Utf8Path(file));
        } else {
            note["Lost"] = "файл восстановления не удалось записать ни в одну из папок " + folders;
            Say("не удалось записать файл восстановления ни в одну из папок " + folders +
                ": программа запускается заново без него");
        }
    }
    Say("перезапуск программы: " + err);
    StartController(args, note.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Supervisor::GiveUp(const std::string& err, const std::string& why) {
    // What nobody watches any more: the columns and the alarm as the last state had them.
    ProgVarRec last;
    ProgVarFromJson(state_, last);
    const std::string running = state_.is_object() ? "Последнее состояние: " + RunSummary(last) + "."
                                                   : "Программа не успела сообщить своё состояние.";
    const std::string text =
        "Контроль перезапусков: " + why + " и больше не перезапускается. Последняя ошибка: " + err + ". " + running;
    // Into the message log the operator reads: the last run's file, or a fresh one in Log.
    Plant p;
    p.ProgramDir = o_.programDir;
    std::string file;
    if (state_.is_object()) file = state_.value("LogInfo_FileName", std::string());
    p.ProgVar.LogInfo_FileName = IsProgramLogFile(p.ProgramDir, file) ? file : NewLogFileNames(p).info;
    LogMessage(p, text, LogErr);
    Say(text);
    // A box of its own, over the restart box that may still be up.
    giveUpBox_ = NewBox(Q(text));
    connect(giveUpBox_, &QMessageBox::finished, this, [this] {
        if (onDone) onDone(1);
    });
    gaveUp_ = true;
}

void Supervisor::Stop() {
    stopping_ = true;
    silence_.stop();
    restartDelay_.stop();
    if (!proc_) {
        if (onDone) onDone(gaveUp_ ? 1 : 0);
        return;
    }
    proc_->terminate();  // the controller's own orderly shut-down
    QTimer::singleShot(kShutdownLimit, this, [this] {
        if (proc_) proc_->kill();
    });
}

void Supervisor::Say(const std::string& text) {
    std::fprintf(stderr, "stillctl-supervisor: %s\n", text.c_str());
    std::fflush(stderr);
}

void Supervisor::ShowBox(const QString& text) {
    if (box_) {
        box_->setText(box_->isVisible() ? box_->text() + "\n\n" + text : text);
        box_->show();
        KeepBoxesOnTop();
        return;
    }
    box_ = NewBox(text);
}

QMessageBox* Supervisor::NewBox(const QString& text) {
    // Not modal: the supervisor goes on watching while the box waits for the operator.
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kProductTitle), text, QMessageBox::Ok);
    box->setModal(false);
    // Above the controller's window, which the restart opens after it.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(box, &QMessageBox::finished, box, &QWidget::hide);
    box->show();
    onTop_.start();
    return box;
}

void Supervisor::KeepBoxesOnTop() {
    // Without a window manager nothing keeps a window on top: each new window of the
    // controller is mapped over the boxes. So they are raised again while they are up, the
    // give-up box last, over the restart box.
    bool up = false;
    for (QMessageBox* b : {box_, giveUpBox_}) {
        if (!b || !b->isVisible()) continue;
        b->raise();
        up = true;
    }
    // A raise waits in the window system's send buffer until something else goes out.
    if (up) QGuiApplication::sync();
    if (up && !onTop_.isActive()) onTop_.start();
    if (!up) onTop_.stop();
}
