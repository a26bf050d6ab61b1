// Every way the controller can end under its supervisor, through the real programs on the
// simulated bus: a snapshot that cannot be written where it belongs, a latch in the tick that
// ends, a start-up that fails for a moment or takes long, a second supervisor, the supervisor
// killed, and both killed at once as by a power cut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "PlantFolder.h"
#include "support/PollUntil.h"
#include "core/LastState.h"
#include "supervisor/Supervisor.h"

namespace {

using namespace plant_test;

constexpr const char* kKilled = "программа завершена сигналом 9 (SIGKILL)";
constexpr const char* kRestartLine = "Программа была перезапущена. Подробности ошибки; ";
constexpr const char* kBlockLine = "Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!";

// An environment variable of this process (and so of the programs it starts) for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A process this test started indirectly (the controller of a killed supervisor): ended with
// the test, pass or fail.
struct Reaper {
    pid_t pid = -1;
    ~Reaper() {
        if (pid > 0) ::kill(pid, SIGKILL);
    }
};

// The supervisor, whose controller is ended with it: a controller left behind would hold the
// output pipe open and keep the test waiting.
class Supervised : public ChildProcess {
public:
    using ChildProcess::ChildProcess;
    ~Supervised() {
        for (pid_t c : ChildrenOf(Pid())) ::kill(c, SIGKILL);
    }
};

bool HasLine(const std::vector<std::string>& lines, const std::string& part, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return true;
    return false;
}

// The index of the first line from `from` on that holds part, or -1.
int LineWith(ChildProcess& p, const std::string& part, std::chrono::milliseconds limit, size_t from = 0) {
    return p.WaitLine([&part](const std::string& l) { return l.find(part) != std::string::npos; }, limit, from);
}

// The first state from `from` on that satisfies pred.
std::optional<json> WaitState(ChildProcess& p, const std::function<bool(const json&)>& pred,
                              std::chrono::milliseconds limit, size_t from = 0) {
    const int i = p.WaitLine([&pred](const std::string& l) { return IsState(l) && pred(State(l)); }, limit, from);
    if (i < 0) return std::nullopt;
    return State(p.Lines()[static_cast<size_t>(i)]);
}

size_t FilesIn(const fs::path& dir, const std::string& prefix) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

// ---- The snapshot never lost without a word ------------------------------------------------

struct Refusal {
    const char* name;
    enum { Full,
           ReadOnly,
           InTheWay } folder;  // what keeps the snapshot out of the program folder
    bool runtimeDir;           // XDG_RUNTIME_DIR names a folder that takes it
    bool tempDir;              // so does TMPDIR
    const char* writtenTo;     // "runtime", "temp", or nullptr: nowhere
};

class SnapshotRefused : public testing::TestWithParam<Refusal> {};

TEST_P(SnapshotRefused, TheRestartKeepsTheLatchAndTellsTheCause) {
    const Refusal& r = GetParam();
    PlantFolder plant(kScenario, 64u << 20);
    ASSERT_TRUE(plant.tmpfs->Mounted());
    TempDir runtime, temp, home;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    // A folder that cannot be: nobody can make it under a plain file.
    WriteFileBytes(home / "file", "");
    const std::string nowhere = Utf8Path(home / "file" / "folder");
    ScopedEnv e1("XDG_RUNTIME_DIR", r.runtimeDir ? runtime.path().string() : nowhere);
    ScopedEnv e2("TMPDIR", r.tempDir ? temp.path().string() : nowhere);
    // A read-only program folder sends the controller to the per-user folder: this test's own.
    ScopedEnv e3("HOME", home.path().string());
    ScopedEnv e4("XDG_DATA_HOME", Utf8Path(home / "data"));

    ProgVarRec pv = plant.Running();
    pv.Logic.Alarm = 1;
    pv.Logic.Col3.Work = 1;
    Supervised sup({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl"), "/CrashFile",
                    plant.Snapshot(pv)});
    const auto latched = [](const json& s) { return s["Logic"]["Alarm"] == 1 && s["Logic"]["Col3"]["Work"] == 1; };
    const auto first = WaitState(sup, latched, 20s);
    ASSERT_TRUE(first) << "no state with the alarm latched";
    const std::string infoLog = (*first)["LogInfo_FileName"];
    const pid_t before = WaitController(sup.Pid(), -1, 1s);
    ASSERT_GT(before, 0);
    std::this_thread::sleep_for(1500ms);

    switch (r.folder) {
        case Refusal::Full: plant.tmpfs->Fill(); break;
        case Refusal::ReadOnly: ASSERT_TRUE(plant.tmpfs->MakeReadOnly()); break;
        case Refusal::InTheWay:
            fs::create_directories(plant.dir / kSnapshotFileName / "x");
            break;
    }
    const size_t seen = sup.LineCount();
    ASSERT_EQ(kill(before, SIGKILL), 0);
    const pid_t after = WaitController(sup.Pid(), before, 5s);
    ASSERT_GT(after, 0) << "not restarted";
    const std::string cmd = CommandLine(after);
    const int restartAt = LineWith(sup, "перезапуск программы: ", 5s, seen);
    ASSERT_GE(restartAt, 0);

    if (r.writtenTo) {
        const TempDir& where = std::string(r.writtenTo) == "runtime" ? runtime : temp;
        EXPECT_NE(cmd.find("/CrashFile " + Utf8Path(where / "stillctl-CrashSnapshot-")), std::string::npos) << cmd;
        EXPECT_TRUE(HasLine(sup.Lines(), "файл восстановления не записан в папку " + Utf8Path(plant.dir.path()), seen));
        // The whole state came back: the latch, the mash keeper, the cause.
        const auto again = WaitState(
            sup, [](const json& s) { return s["Crash"]["Count"] == 1; }, 20s, static_cast<size_t>(restartAt));
        ASSERT_TRUE(again) << "the restarted run did not take the snapshot";
        EXPECT_EQ((*again)["Logic"]["Alarm"], 1);
        EXPECT_EQ((*again)["Logic"]["Col3"]["Work"], 1);
        EXPECT_EQ((*again)["Crash"]["Err"], kKilled);
        // Taken and deleted.
        EXPECT_EQ(FilesIn(where.path(), "stillctl-CrashSnapshot-"), 0u);
    } else {
        EXPECT_EQ(cmd.find("/CrashFile"), std::string::npos) << cmd;
        EXPECT_TRUE(HasLine(sup.Lines(), "не удалось записать файл восстановления ни в одну из папок", seen));
        const auto again = WaitState(
            sup, [](const json&) { return true; }, 20s, static_cast<size_t>(restartAt));
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)["Logic"]["Alarm"], 1) << "the latch was forgotten";
        EXPECT_EQ((*again)["Logic"]["Col1"]["Status"], 0);
        EXPECT_EQ((*again)["Logic"]["Col3"]["Work"], 0);
        // The same message log goes on with the cause and the loss.
        EXPECT_EQ((*again)["LogInfo_FileName"], infoLog);
        std::vector<std::string> lines;
        PollUntil([&] { return HasLine(lines = LogLines(infoLog), kBlockLine, 1); }, 5s, {}, 100ms);
        const std::string expected = std::string(kRestartLine) + kKilled +
                                     "; состояние программы перед перезапуском потеряно (файл восстановления не удалось "
                                     "записать ни в одну из папок ";
        size_t at = 0;
        while (at < lines.size() && lines[at].rfind(expected, 0) != 0) ++at;
        ASSERT_LT(at, lines.size()) << "no restart line in " << infoLog;
        EXPECT_NE(lines[at].find("): колонки остановлены"), std::string::npos) << lines[at];
        ASSERT_LT(at + 1, lines.size());
        EXPECT_EQ(lines[at + 1], kBlockLine);
    }
    if (plant.tmpfs) plant.tmpfs->Free();
    kill(sup.Pid(), SIGTERM);
    const int st = sup.Wait(40s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

INSTANTIATE_TEST_SUITE_P(Folders, SnapshotRefused,
                         testing::Values(Refusal{"ProgramFolderFull", Refusal::Full, true, true, "runtime"},
                                         Refusal{"ProgramFolderReadOnly", Refusal::ReadOnly, false, true, "temp"},
                                         Refusal{"NowhereToWrite", Refusal::InTheWay, false, false, nullptr}),
                         [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// The tsa sensor passes its 90.0 limit for a few seconds and cools again: the latch outlives
// its cause only if it left the process in the tick that latched it.
const std::string kAlarmScenario =
    kBusSensors +
    "at 0 tsa=20.0 condenser=15.0 column=78.5 still=60.0 mash=26.0 sensor6=20.0\n"
    "at 8 tsa=20.0\n"
    "at 8.5 tsa=95.0\n"
    "at 12 tsa=95.0\n"
    "at 12.5 tsa=20.0\n";

TEST(Latch, ReachesTheSupervisorInTheTickThatLatchesIt) {
    PlantFolder plant(kAlarmScenario);
    Supervised sup({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl"), "/CrashFile",
                    plant.RunningSnapshot()});
    // The first state with the latch was sent before the same tick blocked column 1.
    const int at = sup.WaitLine([](const std::string& l) { return IsState(l) && State(l)["Logic"]["Alarm"] == 1; }, 30s);
    ASSERT_GE(at, 0) << "the alarm never latched";
    EXPECT_EQ(State(sup.Lines()[static_cast<size_t>(at)])["Logic"]["Col1"]["Status"], 1)
        << "the latch left only after its tick";
    const pid_t before = WaitController(sup.Pid(), -1, 1s);
    ASSERT_GT(before, 0);
    ASSERT_EQ(kill(before, SIGKILL), 0);
    ASSERT_GT(WaitController(sup.Pid(), before, 5s), 0);
    const auto again = WaitState(
        sup, [](const json& s) { return s["Crash"]["Count"] == 1; }, 20s, static_cast<size_t>(at));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["Logic"]["Alarm"], 1);
    EXPECT_EQ((*again)["Logic"]["Col1"]["Status"], 0);
    kill(sup.Pid(), SIGTERM);
    EXPECT_NE(sup.Wait(40s), -1);
}

// ---- The supervisor not fooled ---------------------------------------------------------------

// The controller behind a script that decides, by how often it was started, to fail at once,
// to take long, or to run the real program.
void WrapController(const PlantFolder& plant, const std::string& body) {
    fs::rename(plant.dir / "stillctl", plant.dir / "stillctl.bin");
    WriteFileBytes(plant.dir / "stillctl", "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n" + body);
    fs::permissions(plant.dir / "stillctl", fs::perms::owner_all);
}

TEST(Supervisor, AStartUpFaultOfAMomentDoesNotUseUpTheRestarts) {
    PlantFolder plant;
    // Every start within 130 ms of the first fails.
    WrapController(plant,
                   "now=$(date +%s%3N)\n"
                   "[ -f first ] || echo $now > first\n"
                   "[ $((now - $(cat first))) -lt 130 ] && exit 1\n"
                   "exec ./stillctl.bin \"$@\"\n");
    const auto t0 = std::chrono::steady_clock::now();
    Supervised sup({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl")});
    const int running = sup.WaitLine(IsState, 30s);
    ASSERT_GE(running, 0) << "the controller never ran";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("a 130 ms start-up fault: the first state after %lld ms\n", static_cast<long long>(took.count()));
    const std::vector<std::string> lines = sup.Lines();
    EXPECT_FALSE(HasLine(lines, "больше не перезапускается"));
    EXPECT_TRUE(HasLine(lines, "следующий запуск через 1 с"));
    kill(sup.Pid(), SIGTERM);
    const int st = sup.Wait(40s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

struct SlowStart {
    const char* name;
    const char* secondStart;  // what the second start does before the real program runs
    const char* cause;        // the restart line's cause, from the first end on
};

class RestartedStart : public testing::TestWithParam<SlowStart> {};

TEST_P(RestartedStart, KeepsTheFirstCauseAndIsNotKilledForTakingLong) {
    const SlowStart& s = GetParam();
    PlantFolder plant;
    WrapController(plant, std::string("n=$(($(cat starts 2>/dev/null || echo 0) + 1)); echo $n > starts\n") +
                              "[ $n -eq 2 ] && { " + s.secondStart + "; }\n" + "exec ./stillctl.bin \"$@\"\n");
    Supervised sup({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl"), "/CrashFile",
                    plant.RunningSnapshot()});
    const auto first = WaitState(
        sup, [](const json& st) { return st["Logic"]["Col1"]["Mode"] == 4; }, 20s);
    ASSERT_TRUE(first);
    const std::string infoLog = (*first)["LogInfo_FileName"];
    const pid_t before = WaitController(sup.Pid(), -1, 1s);
    ASSERT_GT(before, 0);
    const size_t seen = sup.LineCount();
    ASSERT_EQ(kill(before, SIGKILL), 0);
    const auto again = WaitState(
        sup, [](const json& st) { return st["Crash"]["Count"].get<int>() >= 1; },
        kSilenceLimit + 20s, seen);
    ASSERT_TRUE(again) << "the restarted controller never ran";
    EXPECT_EQ((*again)["Crash"]["Err"], s.cause);
    EXPECT_FALSE(HasLine(sup.Lines(), "она будет остановлена", seen));
    std::vector<std::string> lines;
    PollUntil([&] { return HasLine(lines = LogLines(infoLog), kRestartLine); }, 5s, {}, 100ms);
    EXPECT_TRUE(HasLine(lines, std::string(kRestartLine) + s.cause));
    kill(sup.Pid(), SIGTERM);
    const int st = sup.Wait(40s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RestartedStart,
    testing::Values(SlowStart{"TwelveSecondsToTheFirstState", "sleep 12", kKilled},
                    SlowStart{"FailingOnceBeforeItRuns", "exit 1",
                              "программа завершена сигналом 9 (SIGKILL); после перезапуска: программа завершилась без "
                              "штатного завершения работы, код 1"}),
    [](const testing::TestParamInfo<SlowStart>& i) { return std::string(i.param.name); });

TEST(Supervisor, ASecondOneInAHeldFolderIsRefusedAndTouchesNothing) {
    PlantFolder plant;
    Supervised first({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl")});
    ASSERT_GE(first.WaitLine(IsState, 20s), 0);
    const pid_t controller = WaitController(first.Pid(), -1, 1s);
    ASSERT_GT(controller, 0);
    // The first controller's two logs come through its writer thread a tick or two after its
    // first state: wait for both, so that only a file the second supervisor made can change the count.
    PollUntil([&] { return FilesIn(plant.dir / "Log", "") >= 2; }, 10s, {}, 100ms);
    ASSERT_EQ(FilesIn(plant.dir / "Log", "Termo_"), 1u);
    const size_t logs = FilesIn(plant.dir / "Log", "");

    Supervised second({plant.Path("stillctl-supervisor"), plant.Path("stillctl")});
    // Its box waits for the operator; meanwhile nothing is started and nothing written.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(ChildrenOf(second.Pid()).empty());
    EXPECT_EQ(FilesIn(plant.dir / "Log", ""), logs);
    EXPECT_FALSE(HasLine(second.Lines(), "перезапуск"));
    kill(second.Pid(), SIGTERM);  // closes the box as the operator's OK would
    const int st = second.Wait(10s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == kControllerAlreadyRunning) << st;
    // The first goes on with the same controller.
    const size_t now = first.LineCount();
    ASSERT_GE(first.WaitLine(IsState, 5s, now), 0);
    EXPECT_EQ(WaitController(first.Pid(), -1, 1s), controller);
    EXPECT_EQ(FilesIn(plant.dir / "Log", ""), logs);
    kill(first.Pid(), SIGTERM);
    EXPECT_NE(first.Wait(40s), -1);
}

TEST(Controller, NoticesItsSupervisorGoneAndRunsOn) {
    PlantFolder plant;
    Supervised sup({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl")});
    // After the supervisor: the orphan holds its output pipe, so it must end first.
    Reaper orphan;
    const auto first = WaitState(
        sup, [](const json&) { return true; }, 20s);
    ASSERT_TRUE(first);
    const std::string infoLog = (*first)["LogInfo_FileName"];
    orphan.pid = WaitController(sup.Pid(), -1, 1s);
    ASSERT_GT(orphan.pid, 0);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(sup.Pid(), SIGKILL), 0);
    sup.Wait(5s);
    const std::string warning = "Связь с контролем перезапусков потеряна: при сбое программа не будет перезапущена автоматически.";
    std::vector<std::string> lines;
    PollUntil([&] { return HasLine(lines = LogLines(infoLog), warning); }, 5s, {}, 100ms);
    std::printf("the supervisor's end was in the log after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()));
    // Once, and the program runs on: it still answers and ends in order when asked.
    std::this_thread::sleep_for(2s);
    size_t said = 0;
    for (const std::string& l : LogLines(infoLog)) said += l == warning;
    EXPECT_EQ(said, 1u);
    EXPECT_EQ(kill(orphan.pid, 0), 0) << "the controller ended with its supervisor";
    ASSERT_EQ(kill(orphan.pid, SIGTERM), 0);
    PollUntil([&] { return kill(orphan.pid, 0) != 0; }, 10s, {}, 50ms);
    EXPECT_NE(kill(orphan.pid, 0), 0) << "the controller did not end on SIGTERM";
}

// ---- A run cut off -------------------------------------------------------------------------

struct CutOff {
    const char* name;
    bool alarm;
    const char* told;  // what the warning says was running
};

class PowerCut : public testing::TestWithParam<CutOff> {};

TEST_P(PowerCut, TheNextStartTellsWhatWasRunningAndStartsStopped) {
    const CutOff& c = GetParam();
    PlantFolder plant;
    ProgVarRec pv = plant.Running();
    pv.Logic.Alarm = c.alarm ? 1 : 0;
    pv.Logic.Col3.Work = 1;
    {
        Supervised sup({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl"), "/CrashFile",
                        plant.Snapshot(pv)});
        Reaper controller;
        ASSERT_TRUE(WaitState(
            sup, [](const json& s) { return s["Logic"]["Col3"]["Work"] == 1; }, 20s));
        controller.pid = WaitController(sup.Pid(), -1, 1s);
        ASSERT_GT(controller.pid, 0);
        std::this_thread::sleep_for(std::chrono::seconds(kLastStateEveryTicks + 1));
        // Both at once, as the power goes.
        kill(sup.Pid(), SIGKILL);
        kill(controller.pid, SIGKILL);
        sup.Wait(5s);
        PollUntil([&] { return kill(controller.pid, 0) != 0; }, 2s, {}, 20ms);
    }
    ASSERT_TRUE(fs::exists(plant.dir / kLastStateFileName));

    Supervised sup({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl")});
    const auto first = WaitState(
        sup, [](const json&) { return true; }, 20s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["Logic"]["Col1"]["Status"], 0);
    EXPECT_EQ((*first)["Logic"]["Col3"]["Work"], 0);
    EXPECT_EQ((*first)["Logic"]["Alarm"], c.alarm ? 1 : 0);
    const std::string infoLog = (*first)["LogInfo_FileName"];
    EXPECT_NE(infoLog, pv.LogInfo_FileName);  // a new run, in new files
    std::vector<std::string> lines;
    PollUntil([&] { return HasLine(lines = LogLines(infoLog), "прервана"); }, 5s, {}, 100ms);
    size_t at = 0;
    const std::string head = "Предыдущая работа программы прервана без штатного завершения (последнее состояние от ";
    while (at < lines.size() && lines[at].rfind(head, 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << "no line about the run cut off";
    EXPECT_NE(lines[at].find(std::string("): ") + c.told), std::string::npos) << lines[at];
    EXPECT_EQ(lines[at].substr(lines[at].size() - std::string(". Колонки остановлены.").size()), ". Колонки остановлены.");
    EXPECT_EQ(HasLine(lines, kBlockLine), c.alarm);
    // An orderly end leaves no last state behind.
    kill(sup.Pid(), SIGTERM);
    const int st = sup.Wait(40s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_FALSE(fs::exists(plant.dir / kLastStateFileName));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PowerCut,
    testing::Values(CutOff{"TakingSpirit", false,
                           "колонка 1 (Ректификация) работала в режиме 'Работа клапана 2 (Спирт)', отобрано: клапан 0 "
                           "0.010 л, клапан 1 1.000 л, клапан 2 0.1"},  // the spirit goes on up to the cut
                    CutOff{"AlarmLatched", true,
                           "колонка 1 (Ректификация) остановлена; колонка 2 (Дистилляция) остановлена; колонка 3 "
                           "(Брага) работала; работа колонок 'Ректификация' и 'Дистилляция' была заблокирована аварией"}),
    [](const testing::TestParamInfo<CutOff>& i) { return std::string(i.param.name); });

// ---- Pieces -------------------------------------------------------------------------------

TEST(RestartBackOff, AtOnceThenLongerAndAfresh) {
    using std::chrono::milliseconds;
    struct Step {
        std::chrono::seconds ran;
        milliseconds pause;
    };
    const Step steps[] = {{0s, 0ms}, {0s, 1000ms}, {1s, 2000ms}, {10s, 5000ms}, {0s, 10000ms}, {0s, 10000ms}, {kHealthyRun, 0ms}, {0s, 1000ms}};
    RestartBackOff b;
    for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(b.Next(steps[i].ran), steps[i].pause) << "restart " << i;
}

}  // namespace

namespace {

TEST(StateSize, AFullSensorTableFitsTheChannelAndTheSnapshot) {
    // Every number at its widest text.
    SensorParam s;
    s.SN = {255, {255, 255, 255, 255, 255, 255}, 255};
    s.ID = std::numeric_limits<int64_t>::min();
    s.Use = 255;
    s.Termo = s.TermoLog = std::numeric_limits<int16_t>::min();
    s.CountErr = s.CountNoUpdate = s.Count85Err = s.UpdateCount = std::numeric_limits<decltype(s.CountErr)>::max();
    s.Flag = 255;
    ProgVarRec pv;
    pv.Sensors.Sensor.assign(kMaxSensorTable, s);
    pv.LogInfo_FileName = pv.LogTermo_FileName = std::string(4096, 'x');
    pv.Crash.Err = std::string(4096, 'x');
    const json state = ProgVarToJson(pv);
    const std::string line = json{{"ProgVar", state}}.dump();
    EXPECT_LE(line.size(), kMaxSnapshotBytes);
    EXPECT_LE(MakeSnapshot(state, std::string(4096, 'x'), 255).dump(1).size(), kMaxSnapshotBytes);
}

}  // namespace
