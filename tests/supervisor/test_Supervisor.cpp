// The restart supervisor with the real controller on the simulated bus: a controller that is
// killed, hangs or takes a fatal signal in the middle of a rectification is started again and
// goes on where it was, in the same log files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "PlantFolder.h"
#include "support/PollUntil.h"
#include "supervisor/SignalName.h"
#include "supervisor/Supervisor.h"

namespace {

using namespace plant_test;

// One way for the controller to fail. The name also becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct Failure {
    const char* name;
    int signal;
    std::chrono::milliseconds restartWithin;  // from the signal until the new controller runs
    const char* err;                          // Crash.Err, shown in the restart line
};

class SupervisedRun : public testing::TestWithParam<Failure> {};

TEST_P(SupervisedRun, TheControllerIsStartedAgainAndGoesOnWhereItWas) {
    const Failure& f = GetParam();
    PlantFolder plant;
    // An empty name means the simulated bus did not come up, and no reading would ever arrive.
    ASSERT_FALSE(plant.sim->Pty().empty());
    ChildProcess sup({plant.Path("stillctl-supervisor"), "--print-state", plant.Path("stillctl"), "/CrashFile",
                      plant.RunningSnapshot()});

    // The first run takes spirit on fresh readings.
    auto taking = [](double above, int count) {
        // Builds the predicate for "this run is really working". The volume must exceed the given
        // one, so state merely carried over does not match; the crash count tells the runs apart;
        // and the column sensor (index 2) must have an update of its own, as a snapshot carries
        // none.
        return [above, count](const std::string& line) {
            if (!IsState(line)) return false;
            const json s = State(line);
            const json& c = s["Logic"]["Col1"];
            return c["Status"] == 1 && c["Mode"] == 4 && c["v2_Volume"].get<double>() > above &&
                   s["Crash"]["Count"] == count && s["Sensors"]["Sensor"][2]["UpdateCount"].get<int>() > 0;
        };
    };
    // The snapshot starts with v2_Volume at 100 and no crash, so the first match is the first
    // state in which valve 2 has added something.
    const int first = sup.WaitLine(taking(100, 0), 20s);
    ASSERT_GE(first, 0) << "no state of a run in mode 4";
    // No process has the id -1, so any child of the supervisor is accepted here.
    const pid_t before = WaitController(sup.Pid(), -1, 1s);
    ASSERT_GT(before, 0);
    std::this_thread::sleep_for(1500ms);  // a few more ticks into the files

    // Marks the end of the old run's output; the search for the restarted run begins here.
    const size_t seen = sup.LineCount();
    // Searching from the newest line seen, not from the start, gives the state shortly before the
    // signal, which the new run is compared with.
    const json last = State(sup.Lines()[static_cast<size_t>(sup.WaitLine(IsState, 1s, seen - 1 > 0 ? seen - 1 : 0))]);
    const std::string infoLog = last["LogInfo_FileName"];
    const std::string termoLog = last["LogTermo_FileName"];
    // Taken before the signal, so that infoLines is later the index of the first line the new run
    // appends: with 7 old lines, info[7] is the restart line.
    const size_t infoLines = LogLines(infoLog).size();
    const size_t termoLines = LogLines(termoLog).size();
    ASSERT_GT(termoLines, 0u);

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(before, f.signal), 0);
    // The old process is excluded by its id, because a stopped one stays a child until the
    // supervisor gets rid of it.
    const pid_t after = WaitController(sup.Pid(), before, f.restartWithin);
    const auto restartTook = std::chrono::steady_clock::now() - signalled;
    ASSERT_GT(after, 0) << "not restarted within " << f.restartWithin.count() << " ms";
    // The argument shows that the new controller was started from a snapshot and not afresh.
    EXPECT_NE(CommandLine(after).find("/CrashFile"), std::string::npos) << CommandLine(after);
    std::printf("restart after %s took %lld ms\n", f.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(restartTook).count()));

    // The new run goes on in mode 4 with its PWM and volumes, once its own readings came in.
    const double v2 = last["Logic"]["Col1"]["v2_Volume"];
    // The volume has to pass the last one seen before the failure, with a crash count of 1; lines
    // still coming from the old run have a count of 0 and cannot match.
    const int again = sup.WaitLine(taking(v2, 1), 20s, seen);
    ASSERT_GE(again, 0) << "the restarted run does not take spirit";
    const json now = State(sup.Lines()[static_cast<size_t>(again)]);
    const json& c = now["Logic"]["Col1"];
    // Spirit goes through valve 2 in this mode, so the PWM and the other two volumes must come
    // back exactly equal.
    EXPECT_EQ(c["PWM"], last["Logic"]["Col1"]["PWM"]);
    EXPECT_EQ(c["v0_Volume"], last["Logic"]["Col1"]["v0_Volume"]);
    EXPECT_EQ(c["v1_Volume"], last["Logic"]["Col1"]["v1_Volume"]);
    EXPECT_EQ(now["Crash"]["Err"], f.err);
    EXPECT_EQ(now["LogInfo_FileName"], infoLog);
    EXPECT_EQ(now["LogTermo_FileName"], termoLog);

    // Both files go on; the first line of the new run is the restart line.
    const std::vector<std::string> info = LogLines(infoLog);
    ASSERT_GT(info.size(), infoLines);
    EXPECT_EQ(info[infoLines], std::string("Программа была перезапущена. Подробности ошибки; ") + f.err);
    // A resumed run must not announce the start of column 1 as a new run would.
    for (size_t i = infoLines; i < info.size(); ++i)
        EXPECT_EQ(info[i].find("Начата работа колонки 1"), std::string::npos) << info[i];
    EXPECT_GT(LogLines(termoLog).size(), termoLines);
    // One message log and one temperature log; a restart that opened logs of its own would raise
    // the count.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(plant.dir / "Log")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);

    // The supervisor asked to end ends the controller in order and does not restart it.
    kill(sup.Pid(), SIGTERM);
    const int st = sup.Wait(40s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_TRUE(ChildrenOf(sup.Pid()).empty());
}

// The three cases are noticed in different ways. SIGKILL cannot be caught, so only the exit status
// tells of it. SIGSTOP leaves the process alive but silent, hence the silence limit on top of the
// usual 3 s. For SIGSEGV the text is the one the controller itself gives for a fatal signal.
INSTANTIATE_TEST_SUITE_P(
    Failures, SupervisedRun,
    testing::Values(Failure{"SIGKILL", SIGKILL, 3s, "программа завершена сигналом 9 (SIGKILL)"},
                    Failure{"SIGSTOP", SIGSTOP, kSilenceLimit + 3s, "программа не отвечала 10 с и была остановлена"},
                    Failure{"SIGSEGV", SIGSEGV, 3s, "сигнал SIGSEGV: обращение к недоступной памяти"}),
    [](const testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

TEST(Supervisor, AControllerThatKeepsFailingIsGivenUpOnAndTheOperatorIsTold) {
    TempDir dir;
    fs::create_directories(dir / "Log");
    WriteFileBytes(dir / "stillctl", "#!/bin/sh\nexit 1\n");
    fs::permissions(dir / "stillctl", fs::perms::owner_all);
    ChildProcess sup({SUPERVISOR_PATH, Utf8Path(dir / "stillctl")});
    const auto gaveUp = [](const std::string& l) { return l.find("перезапускалась 5 раз за 10 минут") != std::string::npos; };
    ASSERT_GE(sup.WaitLine(gaveUp, 60s), 0);
    size_t restarts = 0;
    for (const std::string& l : sup.Lines()) restarts += l.find("перезапуск программы: программа завершилась без штатного") != std::string::npos;
    EXPECT_EQ(restarts, 5u);
    // Said in the message log's folder as well.
    std::string logged;
    for (const auto& e : fs::directory_iterator(dir / "Log")) logged += ReadFileBytes(e.path());
    EXPECT_NE(logged.find("перезапускалась 5 раз за 10 минут и больше не перезапускается"), std::string::npos) << logged;
    // What was running when control stopped: here nothing had got going.
    EXPECT_NE(logged.find("Программа не успела сообщить своё состояние."), std::string::npos) << logged;
    // After giving up, the supervisor ends with status 1, against 0 when it is asked to end while
    // a controller is running.
    kill(sup.Pid(), SIGTERM);
    const int st = sup.Wait(10s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
}

// Each run of this controller ends by the next signal of the list; the restart line names it.
TEST(Supervisor, TheRestartLineNamesTheSignalThatEndedTheController) {
    struct Case {
        int sig;
        const char* line;
    };
    // Six signals for six runs: the first five are followed by a restart line, the last by the
    // give-up line. That one has no text here because the number of SIGRTMIN is known only at run
    // time; it is put together below.
    const Case cases[] = {
        {SIGTRAP, "программа завершена сигналом 5 (SIGTRAP)"},
        {SIGUSR1, "программа завершена сигналом 10 (SIGUSR1)"},
        {SIGALRM, "программа завершена сигналом 14 (SIGALRM)"},
        {SIGXCPU, "программа завершена сигналом 24 (SIGXCPU)"},
        {SIGSYS, "программа завершена сигналом 31 (SIGSYS)"},
        {SIGRTMIN + 2, nullptr},
    };
    TempDir dir;
    fs::create_directories(dir / "Log");
    // The numbers become the arguments of "set --" in the script, which keeps its run count in the
    // file "runs" and shifts that many away. The third run reads 2, writes 3, drops 5 and 10 and
    // sends itself 14 (SIGALRM). The sleep after it keeps the shell from ending by a plain exit
    // before the signal arrives.
    std::string list;
    for (const Case& c : cases) list += " " + std::to_string(c.sig);
    // No core files from the signals that would leave one.
    WriteFileBytes(dir / "stillctl",
                   "#!/bin/sh\nulimit -c 0\ncd \"$(dirname \"$0\")\"\nn=$(cat runs 2>/dev/null || echo 0)\n"
                   "echo $((n + 1)) > runs\nset --" +
                       list + "\nshift $n\nkill -s $1 $$\nsleep 5\n");
    fs::permissions(dir / "stillctl", fs::perms::owner_all);
    ChildProcess sup({SUPERVISOR_PATH, Utf8Path(dir / "stillctl")});
    const auto gaveUp = [](const std::string& l) { return l.find("больше не перезапускается") != std::string::npos; };
    ASSERT_GE(sup.WaitLine(gaveUp, 20s), 0);
    std::vector<std::string> restarts;
    std::string giveUp;
    for (const std::string& l : sup.Lines()) {
        // Keeps only the reason: the text after the first ": " that follows the word for restart,
        // whatever stands before it in the line.
        if (l.find("перезапуск программы: ") != std::string::npos) restarts.push_back(l.substr(l.find(": ", l.find("перезапуск")) + 2));
        if (gaveUp(l)) giveUp = l;
    }
    ASSERT_EQ(restarts.size(), std::size(cases) - 1);
    for (size_t i = 0; i + 1 < std::size(cases); ++i) EXPECT_EQ(restarts[i], cases[i].line);
    const std::string rt = "программа завершена сигналом " + std::to_string(SIGRTMIN + 2) + " (SIGRTMIN+2)";
    EXPECT_NE(giveUp.find("Последняя ошибка: " + rt), std::string::npos) << giveUp;
    kill(sup.Pid(), SIGTERM);
    const int st = sup.Wait(10s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
}

// Exit status 3 is final: the supervisor passes it on as its own status and ends by itself,
// without a signal from the test.
TEST(Supervisor, AControllerRefusedBecauseAnotherRunsInItsFolderIsNotRestarted) {
    TempDir dir;
    WriteFileBytes(dir / "stillctl", "#!/bin/sh\nexit 3\n");
    fs::permissions(dir / "stillctl", fs::perms::owner_all);
    ChildProcess sup({SUPERVISOR_PATH, Utf8Path(dir / "stillctl")});
    const int st = sup.Wait(10s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == kControllerAlreadyRunning) << st;
    for (const std::string& l : sup.Lines()) EXPECT_EQ(l.find("перезапуск программы"), std::string::npos) << l;
}

// The process id stays the same throughout: the controller replaces its own program image, so the
// change shows in the command line of the same process.
TEST(Controller, AFatalSignalWithoutASupervisorTurnsTheProcessIntoItsErrorBox) {
    PlantFolder plant;
    ChildProcess ctl({plant.Path("stillctl")});
    // Running: the first tick wrote its lines.
    PollUntil([&] { return fs::exists(plant.dir / "Log"); }, 10s, {}, 50ms);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(kill(ctl.Pid(), SIGSEGV), 0);
    std::string cmd;
    // The assignment inside the condition keeps the last command line read, for the checks and the
    // failure message. CommandLine turns each NUL into a blank, so an empty argument shows as two
    // blanks in a row.
    PollUntil([&] { return (cmd = CommandLine(ctl.Pid())).find("/FatalError") != std::string::npos; }, 3s, {}, 30ms);
    EXPECT_NE(cmd.find("/FatalError  0 сигнал SIGSEGV: обращение к недоступной памяти"), std::string::npos) << cmd;
    EXPECT_EQ(ctl.Wait(300ms), -1);  // the box waits for the operator
}

// ---- Pieces -------------------------------------------------------------------------------

TEST(RestartPolicy, FiveRestartsInTenMinutesAndNoMore) {
    // The times are passed in, so ten minutes are tested without waiting.
    RestartPolicy p;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    for (int i = 0; i < kMaxRestarts; ++i) EXPECT_TRUE(p.Allow(t0 + i * 1min)) << i;
    // A refused restart must not be counted. At 10 min the window holds those of minutes 1 to 4,
    // which leaves room for one; had the refusal at 9 min been counted too, there would be none.
    // At 10 min 30 s it is full again until minute 11.
    EXPECT_FALSE(p.Allow(t0 + 9min));
    EXPECT_TRUE(p.Allow(t0 + 10min));  // the first one has left the window
    EXPECT_FALSE(p.Allow(t0 + 10min + 30s));
}

TEST(SignalName, EverySignalOfTheSystemHasItsName) {
    struct Case {
        int sig;
        const char* name;
    };
    // The name comes with a leading blank and brackets, so it can be put straight after the
    // number, as in "9 (SIGKILL)"; for a number that is no signal it is empty and adds nothing.
    const Case cases[] = {
        {SIGTRAP, " (SIGTRAP)"},
        {SIGKILL, " (SIGKILL)"},
        {SIGSEGV, " (SIGSEGV)"},
        {SIGUSR2, " (SIGUSR2)"},
        {SIGSTKFLT, " (SIGSTKFLT)"},
        {SIGPWR, " (SIGPWR)"},
        {SIGRTMIN, " (SIGRTMIN)"},
        {SIGRTMIN + 1, " (SIGRTMIN+1)"},
        {0, ""},
        {-1, ""},
        {SIGRTMAX + 1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SignalName(c.sig), c.name) << c.sig;
    std::set<std::string> seen;
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        if (sig > SIGSYS && sig < SIGRTMIN) continue;  // the C library's own, never sent to a program
        const std::string name = SignalName(sig);
        EXPECT_EQ(name.rfind(" (SIG", 0), 0u) << "signal " << sig << " has no name";
        // The insertion fails for a name already in the set, which catches two signals sharing one
        // name.
        EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    }
}

// The snapshot keeps the last temperature but drops the marks of a current reading: UpdateCount
// goes from 4 to 0 and SensorUpdated is cleared, so the restarted controller can tell old values
// from its own.
TEST(MakeSnapshot, CarriesTheStateWithTheCrashAndNoCurrentReading) {
    ProgVarRec pv;
    SensorParam s;
    s.ID = 40;
    s.UpdateCount = 4;
    s.Flag = SensorTermo | SensorUpdated;
    s.Termo = 785;
    pv.Sensors.Sensor = {s};
    pv.Logic.Col1.Mode = 4;
    // The earlier crash must be replaced and not added to: the count becomes the 3 passed in, not
    // 5.
    pv.Crash = {2, "старая ошибка"};
    ProgVarRec back;
    // Goes through JSON text, as the snapshot does on its way to the new controller in a file.
    ASSERT_TRUE(ProgVarFromJsonText(MakeSnapshot(ProgVarToJson(pv), "новая ошибка", 3).dump(), back));
    EXPECT_EQ(back.Crash.Count, 3);
    EXPECT_EQ(back.Crash.Err, "новая ошибка");
    EXPECT_EQ(back.Logic.Col1.Mode, 4);
    EXPECT_EQ(back.Sensors.Sensor[0].Termo, 785);
    EXPECT_EQ(back.Sensors.Sensor[0].UpdateCount, 0);
    EXPECT_EQ(back.Sensors.Sensor[0].Flag, SensorTermo);
}

}  // namespace
