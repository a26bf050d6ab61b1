// The publisher with the window, the controllers, the program and the real binary.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <fstream>

#include "MqttTestKit.h"
#include "OwSim.h"
#include "app/App.h"
#include "control/logic.h"
#include "core/EventPoster.h"
#include "core/Plant.h"
#include "core/Settings.h"
#include "log/Log.h"
#include "onewire/OWire_Module.h"
#include "remote/Remote.h"
#include "sensors/Acquisition.h"
#include "sensors/Sensor.h"
#include "ui/MainWindow.h"
#include "support/QtApp.h"
#include "support/QueuedPoster.h"

namespace {

using namespace mqtt_test;

QApplication& QtApp() { return TestApplication("test_remote_window"); }

std::string MqttGroup(int port, const std::string& prefix) {
    return "[MQTT]\r\nEnabled = 1\r\nHost = 127.0.0.1\r\nPort = " + std::to_string(port) + "\r\nPrefix = " + prefix +
           "\r\n";
}

// What a measuring point's topic says for a window text.
std::string AsPublished(const QString& windowText) {
    if (windowText.isEmpty()) return kPointNoData;  // nothing shown yet
    QString t = windowText;
    if (t.endsWith(" °C")) t.chop(3);
    return t.left(1).toLower().toStdString() + t.mid(1).toStdString();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(RemoteWithTheWindow, PointsMatchTheWindowAfterTwoTicksAndColumnsAndTheAlarmFollow) {
    QtApp();
    TempDir dir;
    Broker broker(dir);
    const std::string prefix = "stillctl/window";
    Subscriber sub(broker.Port(), prefix + "/#");

    // Six sensors on the in-process bus, one per role; role 6 is configured but never answers.
    auto bus = std::make_shared<owsim::Bus>();
    Plant p;
    p.ProgramDir = dir.path();
    WriteFileBytes(dir / "Setting.ini", MqttGroup(broker.Port(), prefix));
    LoadSettings(p);
    p.Settings.NumPort = 3;
    const double temps[] = {0, 30.0, 25.5, 78.4, 60.0, -3.5};
    for (int role = RoleSafety1; role <= RoleMash; ++role) {
        const int i = bus->AddDevice(owsim::Model::DS18B20);
        bus->SetTemperature(i, temps[role]);
        p.Settings.Sensors.push_back({bus->Id(i), static_cast<uint8_t>(role)});
    }
    p.Settings.Sensors.push_back({0x5500000000000128LL, RoleSensor6});
    MainWindow window(p);
    p.display = &window;
    QueuedPoster poster;
    p.poster = &poster;
    std::unique_ptr<RemoteMonitor> monitor = RemoteMonitor::Start(p, "pc");
    ASSERT_NE(monitor, nullptr);
    p.LogTap = [&](const std::string& t, uint8_t l, const LocalTime& at) { monitor->OnLogLine(t, l, at); };

    BuildSensorTable(p);
    auto ex = std::make_shared<SensorExchange>();
    FillExchangeForStart(p, *ex);
    std::atomic<bool> quit{false};
    Acquisition a([bus](const std::string& name, const SerialSettings&) -> std::unique_ptr<SerialPort> {
        return name == "COM3" ? owsim::MakePort(bus) : nullptr;
    });
    OW_SetFlags(a.OWire, OW_FLAG_SLEEP);
    a.Link = std::make_shared<AcquisitionLink>(ex, &poster, &quit);
    a.Sleep = [](int) {};
    TakeStartTable(a);
    OpenBusPort(a);
    LogicState logic;
    auto tick = [&] {
        RunCycle(a);
        poster.Drain([&](const std::string& t, uint8_t l) { LogMessage(p, t, l); }, [&] { MergeSensorData(p, *ex); });
        ControlTick(p, logic);
        monitor->Tick(p.State);
    };
    tick();
    tick();

    // What the window shows after the two ticks is what the broker holds, once it has come.
    std::map<std::string, std::string> expected;
    for (int role = RoleSafety1; role <= RoleSensor6; ++role)
        expected[prefix + "/temperature/" + PointSlug(role)] = AsPublished(window.form().temp[static_cast<size_t>(role)]->text());
    sub.WaitFor([&](const std::vector<Message>& all) {
        auto m = Latest(all);
        for (const auto& [t, v] : expected)
            if (m[t] != v) return false;
        return true;
    },
                10s);
    std::map<std::string, std::string> latest = Latest(sub.All());
    for (const auto& [topic, value] : expected) EXPECT_EQ(latest[topic], value) << topic;
    EXPECT_EQ(expected[prefix + "/temperature/column"], "78.4");
    EXPECT_EQ(latest[prefix + "/temperature/mash"], "-3.5");

    // A column started at the window shows in its status topic with the next tick.
    ASSERT_TRUE(ColumnCommand(p, ColDistillation, CmdStart, 0));
    tick();
    ASSERT_TRUE(sub.WaitFor(Heard(prefix + "/column2/status", "работает"), 5s));
    EXPECT_TRUE(sub.WaitFor(Heard(prefix + "/output/column2", "ON"), 5s));

    // The safety sensor overheats: the alarm latches, column 2 is blocked, and it stays so.
    bus->SetTemperature(0, 95.0);
    tick();
    tick();
    ASSERT_EQ(p.ProgVar.Logic.Alarm, 1);
    ASSERT_TRUE(sub.WaitFor(Heard(prefix + "/alarm", "ON"), 5s));
    EXPECT_TRUE(sub.WaitFor(Heard(prefix + "/column2/status", "заблокирована"), 5s));
    bus->SetTemperature(0, 30.0);
    tick();
    tick();
    // The blocking line of the message log goes out as an event.
    EXPECT_TRUE(sub.WaitFor([&](const std::vector<Message>& all) {
        for (const auto& m : all)
            if (m.topic == prefix + "/event" && m.payload.find("заблокирована до перезапуска") != std::string::npos)
                return true;
        return false;
    },
                            5s));
    EXPECT_EQ(sub.Last(prefix + "/alarm"), "ON");

    p.LogTap = nullptr;
    monitor.reset();
    OW_Close(a.OWire, OW_BUS_SLOT);
}

TEST(RemoteWithTheProgram, ABrokerDownForHalfAMinuteCostsTheOutputCadenceNothing) {
    QtApp();
    TempDir dir;
    Broker broker(dir);
    const std::string prefix = "stillctl/app";
    Subscriber sub(broker.Port(), prefix + "/#");
    WriteFileBytes(dir / "Setting.ini", MqttGroup(broker.Port(), prefix));
    Application app(dir.path());
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(sub.WaitFor(Heard(prefix + "/availability", "online"), 10s));
    const std::string logFile = app.plant().ProgVar.LogInfo_FileName;

    // Every output exchange advances the PWM counter, device or not: its steps are the cadence.
    using Steady = std::chrono::steady_clock;
    std::vector<double> gaps;
    uint8_t last = app.plant().ProgVar.Logic.Col1.CounterPWM;
    auto lastAt = Steady::now();
    auto watch = [&](std::chrono::milliseconds span) {
        // Measured from here: stopping the broker (a wait for its exit) is the test's own time.
        last = app.plant().ProgVar.Logic.Col1.CounterPWM;
        lastAt = Steady::now();
        const auto end = Steady::now() + span;
        while (Steady::now() < end) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const uint8_t now = app.plant().ProgVar.Logic.Col1.CounterPWM;
            if (now != last) {
                const auto t = Steady::now();
                const int steps = (now - last + kPWMPeriod) % kPWMPeriod;
                gaps.push_back(std::chrono::duration<double, std::milli>(t - lastAt).count() / steps);
                last = now;
                lastAt = t;
            }
        }
    };
    // The state was heard before the broker goes: what the restarted broker is given later is
    // sent again, not for the first time.
    const auto stateHeard = [&](const std::vector<Message>& all) {
        const auto m = Latest(all);
        return m.count(prefix + "/column1/status") && m.count(prefix + "/temperature/column");
    };
    ASSERT_TRUE(sub.WaitFor(stateHeard, 10s));
    broker.Stop();
    watch(30s);
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(RunUntil([&] { return Count(ReadFileBytes(logFile), "Восстановлена связь с MQTT брокером") > 0; }, 30s));
    watch(1s);

    double sum = 0, worst = 0;
    for (double g : gaps) {
        sum += g;
        worst = std::max(worst, g);
    }
    const double mean = gaps.empty() ? 0 : sum / static_cast<double>(gaps.size());
    std::printf("output cadence with the broker down: %zu exchanges, mean %.1f ms, worst %.1f ms\n", gaps.size(), mean,
                worst);
    RecordProperty("cadence_mean_ms", std::to_string(mean));
    RecordProperty("cadence_worst_ms", std::to_string(worst));
    EXPECT_GT(gaps.size(), 250u);
    EXPECT_LT(worst, 1000.0) << "the main thread stood still";

    const std::string log = ReadFileBytes(logFile);
    EXPECT_EQ(Count(log, "Потеряна связь с MQTT брокером"), 1u) << log;
    EXPECT_EQ(Count(log, "Восстановлена связь с MQTT брокером"), 1u) << log;

    // The restarted broker lost its retained messages; the program has put them back.
    Subscriber fresh(broker.Port(), prefix + "/#");
    ASSERT_TRUE(RunUntil([&] {
        const auto m = Latest(fresh.All());
        return m.count(prefix + "/column1/status") && m.count(prefix + "/temperature/column") &&
               m.count(prefix + "/availability");
    },
                         10s));
    EXPECT_EQ(fresh.Last(prefix + "/availability"), "online");
    EXPECT_EQ(fresh.Last(prefix + "/temperature/column"), "нет данных");

    app.window()->close();
    EXPECT_TRUE(app.Shutdown());
    EXPECT_TRUE(sub.WaitFor(Heard(prefix + "/availability", "offline"), 5s));
}

// A clear-text password in Setting.ini is never used, and the program's first save, which it
// makes a few ticks after start for this, leaves it out; the log says so, without the password.
TEST(RemoteWithTheProgram, AClearTextPasswordInTheSettingsIsGoneFromTheFileSoonAfterStart) {
    QtApp();
    TempDir dir;
    WriteFileBytes(dir / "Setting.ini", "[MQTT]\r\nEnabled = 0\r\nHost = 127.0.0.1\r\nPassword = hunter2\r\n");
    Application app(dir.path());
    ASSERT_TRUE(app.Start());
    const std::string logFile = app.plant().ProgVar.LogInfo_FileName;
    ASSERT_TRUE(RunUntil([&] { return ReadFileBytes(dir / "Setting.ini").find("\nPassword =") == std::string::npos; }, 20s))
        << ReadFileBytes(dir / "Setting.ini");
    const std::string ini = ReadFileBytes(dir / "Setting.ini");
    EXPECT_EQ(ini.find("hunter2"), std::string::npos);
    EXPECT_NE(ini.find("Host = 127.0.0.1"), std::string::npos) << "the rest of the group stays";
    app.window()->close();
    EXPECT_TRUE(app.Shutdown());
    const std::string log = ReadFileBytes(logFile);
    EXPECT_NE(log.find("Ключ Password удаляется из Setting.ini"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

// The real program in a program folder of its own.
struct ProgramProcess {
    TempDir dir;
    std::unique_ptr<TestChild> child;
    pid_t pid = -1;
    explicit ProgramProcess(const std::string& settings) {
        std::filesystem::copy_file(STILLCTL_PATH, dir / "stillctl");
        WriteFileBytes(dir / "Setting.ini", settings);
        child = Spawn({(dir / "stillctl").string()}, {"QT_QPA_PLATFORM=offscreen"});
        pid = child->Pid();
    }
};

TEST(RemoteWithTheProgram, KilledOrFrozenTheProgramIsReportedOfflineByTheBroker) {
    TempDir dir;
    Broker broker(dir);
    struct Case {
        const char* what;
        int signal;
        std::chrono::seconds within;  // SIGKILL: the socket closes; SIGSTOP: the keep-alive runs out
    };
    for (const Case c : {Case{"killed", SIGKILL, 15s}, Case{"frozen", SIGSTOP, 20s}}) {
        const std::string prefix = std::string("stillctl/") + c.what;
        Subscriber sub(broker.Port(), prefix + "/availability");
        ProgramProcess prog(MqttGroup(broker.Port(), prefix));
        ASSERT_TRUE(sub.WaitFor(Heard(prefix + "/availability", "online"), 20s)) << c.what;
        const auto at = std::chrono::steady_clock::now();
        kill(prog.pid, c.signal);
        ASSERT_TRUE(sub.WaitFor(Heard(prefix + "/availability", "offline"), c.within)) << c.what;
        // A phone that looks only now is told so too: the broker keeps the last will.
        Subscriber later(broker.Port(), prefix + "/availability");
        EXPECT_TRUE(later.WaitFor([&](const std::vector<Message>& all) { return !all.empty(); }, 5s)) << c.what;
        EXPECT_EQ(later.Last(prefix + "/availability"), "offline") << c.what;
        std::printf("%s: offline after %.1f s\n", c.what,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count());
    }
}

}  // namespace
