// What the broker hears when the program stops controlling: a fatal error with its box up, with
// and without the restart supervisor, through the real binaries and the program's own code.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MqttTestKit.h"
#include "OwSim.h"
#include "app/App.h"
#include "app/FatalHandler.h"
#include "core/FatalError.h"
#include "onewire/SimProcess.h"
#include "supervisor/ChildProcess.h"
#include "support/FatalChild.h"

namespace {

namespace fs = std::filesystem;
using namespace mqtt_test;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

std::string MqttGroup(int port, const std::string& prefix) {
    return "[MQTT]\r\nEnabled = 1\r\nHost = 127.0.0.1\r\nPort = " + std::to_string(port) + "\r\nPrefix = " + prefix +
           "\r\n";
}

// An event whose text has `part`, heard at `at` (or not heard).
struct Heard1 {
    bool heard = false;
    Steady::time_point at;
};
Heard1 FirstEvent(const std::vector<Message>& all, const std::string& topic, const std::string& part) {
    for (const auto& m : all) {
        if (m.topic != topic) continue;
        const json j = json::parse(m.payload, nullptr, false);
        if (j.is_object() && j.value("text", "").find(part) != std::string::npos) return {true, m.at};
    }
    return {};
}
Heard1 FirstPayload(const std::vector<Message>& all, const std::string& topic, const std::string& payload,
                    Steady::time_point after = {}) {
    for (const auto& m : all)
        if (m.topic == topic && m.payload == payload && m.at >= after) return {true, m.at};
    return {};
}

// A broker, a subscriber to a prefix, and a program folder with the controller and settings
// that publish under that prefix to the broker.
struct RemoteRun {
    TempDir brokerDir;
    Broker broker{brokerDir};
    std::string prefix;
    Subscriber sub;
    TempDir folder;
    RemoteRun(std::string p, const std::string& settings = "")
        : prefix(std::move(p)), sub(broker.Port(), prefix + "/#") {
        fs::copy_file(STILLCTL_PATH, folder / "stillctl");
        WriteFileBytes(folder / "Setting.ini", settings + MqttGroup(broker.Port(), prefix));
    }
};

bool Alive(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The real program alone: a fatal signal turns it into the error box, and the broker says
// "offline" at once, not when the box is closed or the keep-alive has run out.
TEST(RemoteWithTheProgram, AFatalSignalWithoutTheSupervisorIsOfflineWithinASecondWhileTheBoxIsUp) {
    RemoteRun run("stillctl/fatal-signal");
    const std::string& prefix = run.prefix;
    Subscriber& sub = run.sub;
    std::unique_ptr<TestChild> prog = Spawn({(run.folder / "stillctl").string()}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(sub.WaitFor(Heard(prefix + "/availability", "online"), 20s));
    ASSERT_TRUE(sub.WaitFor([&](const std::vector<Message>& all) { return Latest(all).count(prefix + "/column1/status") > 0; }, 5s));

    const auto signalled = Steady::now();
    prog->Signal(SIGSEGV);
    ASSERT_TRUE(sub.WaitFor([&](const std::vector<Message>& all) {
        return FirstPayload(all, prefix + "/availability", "offline", signalled).heard;
    },
                            5s));
    const Heard1 off = FirstPayload(sub.All(), prefix + "/availability", "offline", signalled);
    const double took = std::chrono::duration<double>(off.at - signalled).count();
    std::printf("offline %.3f s after the fatal signal\n", took);
    EXPECT_LT(took, 1.0);
    // The same process shows the box now.
    EXPECT_TRUE(Alive(prog->Pid()));
    EXPECT_NE(CommandLine(prog->Pid()).find("/FatalError"), std::string::npos) << CommandLine(prog->Pid());
}

constexpr auto kFailAfter = 2000ms;  // the program runs, connected, then the check fails
constexpr auto kBoxUp = 3000ms;      // the operator reads the box this long

// Child: the program started from the folder's settings; a failed check from inside the event
// loop; the box accepted after kBoxUp, as an operator would.
[[noreturn]] void RunProgramAndFail(const fs::path& dir) {
    StartProgramForFatalError(dir);
    QTimer::singleShot(kFailAfter + kBoxUp, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        else std::_Exit(4);
    });
    QTimer::singleShot(kFailAfter, [] { FATAL_CHECK(1 + 1 == 3, "проверка не прошла"); });
    QApplication::exec();
    std::_Exit(5);  // never reached: the handler ends the process
}

// The error box of a failed check: timers and the bus stopped, the network thread still
// there. "offline" and the error as the last event go out within a second, while the box is up.
TEST(RemoteWithTheProgram, AFatalErrorIsTheLastEventAndOfflineWithinASecondWhileTheBoxIsUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = SharedDir("stillctl_remote_fatal", "check");
    const bool child = InDeathTestChild();
    const std::string prefix = "stillctl/fatal-check-" + std::to_string(child ? getppid() : getpid());
    if (child) {
        RunProgramAndFail(dir);  // the broker is the parent's, named in the settings
    }
    fs::create_directories(dir);
    TempDir brokerDir;
    Broker broker(brokerDir);
    Subscriber sub(broker.Port(), prefix + "/#");
    WriteFileBytes(dir / "Setting.ini", MqttGroup(broker.Port(), prefix));
    EXPECT_EXIT(RunProgramAndFail(dir), testing::ExitedWithCode(0), "");
    const auto ended = Steady::now();
    fs::remove_all(dir);

    const std::vector<Message> all = sub.All();
    const Heard1 online = FirstPayload(all, prefix + "/availability", "online");
    const Heard1 error = FirstEvent(all, prefix + "/event", "проверка не прошла");
    const Heard1 offline = FirstPayload(all, prefix + "/availability", "offline");
    ASSERT_TRUE(online.heard);
    ASSERT_TRUE(error.heard) << "the error was not published as an event";
    ASSERT_TRUE(offline.heard);
    EXPECT_LE(error.at, offline.at) << "the error comes before the goodbye";
    // The box stood kBoxUp after the failure: "offline" came in its first second.
    const double beforeEnd = std::chrono::duration<double>(ended - offline.at).count();
    std::printf("offline %.3f s before the box was closed (it stood %.1f s)\n", beforeEnd,
                std::chrono::duration<double>(kBoxUp).count());
    EXPECT_GT(beforeEnd, std::chrono::duration<double>(kBoxUp).count() - 1.0);
    // Nothing after the goodbye: the plant no longer runs.
    for (const auto& m : all) {
        if (m.at > offline.at) EXPECT_NE(m.topic, prefix + "/availability") << m.payload;
    }
}

// Six sensors at steady temperatures on the simulated bus.
const char* const kScenario =
    "sensor tsa DS18B20 00000A1B2C01\n"
    "sensor column DS18B20 00000A1B2C03\n"
    "at 0 tsa=20.0 column=30.0\n";

int64_t RomId(uint64_t serial) { return owsim::IdOf(owsim::MakeRom(kFamilyDS18B20, serial)); }

// A crash under the supervisor: the restarted program logs the restart before its link is up;
// the line waits and goes out as an event once it connects.
TEST(RemoteWithTheSupervisor, ACrashRestartIsPublishedAsAnEventOnceTheLinkIsUp) {
    RemoteRun run("stillctl/restart", "\xEF\xBB\xBF[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 2\r\nID_1 = " +
                                          std::to_string(RomId(0x00000A1B2C01ull)) + "\r\nUse_1 = 1\r\nID_2 = " +
                                          std::to_string(RomId(0x00000A1B2C03ull)) + "\r\nUse_2 = 3\r\n");
    const std::string& prefix = run.prefix;
    Subscriber& sub = run.sub;
    const TempDir& folder = run.folder;
    fs::copy_file(SUPERVISOR_PATH, folder / "stillctl-supervisor");
    fs::create_directories(folder / "ports");
    SimProcess sim(folder, kScenario);
    ASSERT_FALSE(sim.Pty().empty());
    ChildProcess sup({(folder / "stillctl-supervisor").string(), (folder / "stillctl").string()});
    ASSERT_TRUE(sub.WaitFor(Heard(prefix + "/availability", "online"), 20s));
    ASSERT_TRUE(sub.WaitFor(Heard(prefix + "/temperature/column", "30.0"), 20s));
    std::vector<pid_t> children = ChildrenOf(sup.Pid());
    ASSERT_EQ(children.size(), 1u);

    const auto killed = Steady::now();
    ASSERT_EQ(kill(children[0], SIGKILL), 0);
    ASSERT_TRUE(sub.WaitFor([&](const std::vector<Message>& all) {
        return FirstEvent(all, prefix + "/event", "Программа была перезапущена").heard;
    },
                            20s))
        << "the restart line never became an event";
    const Heard1 restart = FirstEvent(sub.All(), prefix + "/event", "Программа была перезапущена");
    EXPECT_NE(FirstEvent(sub.All(), prefix + "/event", "SIGKILL").heard, false);
    std::printf("restart event %.1f s after the kill\n", std::chrono::duration<double>(restart.at - killed).count());
    // The restarted program is online again, after the broker's "offline" for the dead one.
    EXPECT_TRUE(FirstPayload(sub.All(), prefix + "/availability", "offline", killed).heard);
    ASSERT_TRUE(sub.WaitFor([&](const std::vector<Message>& all) {
        return FirstPayload(all, prefix + "/availability", "online", killed).heard;
    },
                            10s));

    kill(sup.Pid(), SIGTERM);
    EXPECT_GE(sup.Wait(40s), 0);
}

}  // namespace
