// The assembled plant on one simulated clock: the acquisition cycle (bus time + 900 ms pause),
// the control tick (998 ms) and the output exchange (94 ms), each at its own period, with the
// hand-over merged between them as the main thread would. What a unit test of one step cannot
// show: whether a failure set by one of them survives the next run of another.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "AcqFixture.h"
#include "FakeHid.h"
#include "control/logic.h"
#include "log/Log.h"
#include "support/RecordingDisplay.h"
#include "support/TempDir.h"
#include "usb/USB.h"
#include "support/FixedClock.h"

namespace {

using owsim::Model;

constexpr double kTickMs = 998;
constexpr double kOutputMs = 94;
const char* const kAlarm1 = "Обнаружена ошибка датчика 1 (ав. ТСА)!";
const char* const kAlarm2 = "Обнаружена ошибка датчика 2 (ав. Конденсатор)!";
const char* const kBlocked = "Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!";

class PlantRun : public AcqFixture {
public:
    RecordingDisplay display;
    FixedClock clock{LocalTime{2026, 12, 22, 10, 0, 0}};
    TempDir dir;
    FakeHidBackend hid;
    std::shared_ptr<FakeHidDevice> device = hid.Add(kOutputVendorId, kOutputProductId, 0x0100);
    OutputLink link{hid};
    LogicState logic;

    double now = 0;
    double nextTick = kTickMs, nextOutput = kOutputMs, nextCycle = 0;
    double extraCycleMs = 0;  // makes the hand-over slower than the tick
    // Per role: when the main table last took a fresh reading.
    double lastFresh[7] = {};
    // Per role: the longest time between two fresh readings since the last ResetGaps.
    double maxGap[7] = {};
    struct Report {
        double at;
        uint16_t word;
    };
    std::vector<Report> reports;
    std::function<void()> beforeTick, afterTick;

    void SetUp() override {
        AcqFixture::SetUp();
        p.display = &display;
        p.clock = &clock;
        p.poster = &poster;
        p.Settings.InfoFile = p.Settings.WarnFile = p.Settings.ErrFile = 0;
        p.Settings.CheckSavesSec = 1;
        p.Settings.SavesSec = 10;
        p.ProgVar.LogTermo_FileName = (dir / "Termo.log").string();
    }

    // Safety sensors, the column sensor and sensor 6, all at 25.0 C.
    void AddPlantSensors() {
        for (int role : {RoleSafety1, RoleSafety2, RoleColumn, RoleSensor6}) AddSensor(Model::DS18B20, role, 25.0);
    }

    // What the main window does with the thread's events.
    void MainThreadEvents() {
        poster.Drain([this](const std::string& t, uint8_t l) { LogMessage(p, t, l); },
                     [this] {
                         MergeSensorData(p, *ex);
                         for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
                             const SensorParam* s = FindByRole(p.ProgVar, role);
                             if (!s || !(s->Flag & SensorUpdated)) continue;
                             if (lastFresh[role] > 0) maxGap[role] = std::max(maxGap[role], now - lastFresh[role]);
                             lastFresh[role] = now;
                         }
                     });
    }

    // One acquisition cycle as the thread runs it; returns its length on the simulated clock.
    double AcquisitionCycle() {
        const uint64_t busStart = bus->NowUs();
        int slept = 0;
        a.Sleep = [&slept](int ms) { slept += ms; };
        RunCycle(a);
        const double busMs = double(bus->NowUs() - busStart) / 1000.0;
        now += busMs;
        MainThreadEvents();
        const uint64_t pauseStart = bus->NowUs();
        PauseBetweenCycles(a);
        now -= busMs;
        return busMs + double(bus->NowUs() - pauseStart) / 1000.0 + slept + extraCycleMs;
    }

    void RunUntil(double endMs) {
        for (;;) {
            const double next = std::min({nextTick, nextOutput, nextCycle});
            if (next > endMs) break;
            now = next;
            if (next == nextCycle) {
                const double length = AcquisitionCycle();
                MainThreadEvents();
                nextCycle = now + length;
            } else if (next == nextTick) {
                clock.AddSeconds(1);
                if (beforeTick) beforeTick();
                ControlTick(p, logic);
                if (afterTick) afterTick();
                nextTick += kTickMs;
            } else {
                const size_t before = device->reports.size();
                OutputExchange(p, link);
                if (device->reports.size() > before) {
                    const auto& r = device->reports.back();
                    reports.push_back({now, static_cast<uint16_t>(r[1] | (r[2] << 8))});
                }
                nextOutput += kOutputMs;
            }
        }
        now = endMs;
    }

    void ResetGaps() { std::fill(std::begin(maxGap), std::end(maxGap), 0.0); }
    // The longest gap of any role sensor until now, counting the one still open.
    double LongestGap() const {
        double gap = 0;
        for (int role = RoleSafety1; role <= RoleSensor6; ++role)
            gap = std::max({gap, maxGap[role], lastFresh[role] > 0 ? now - lastFresh[role] : 0.0});
        return gap;
    }
    // Six role sensors at 25.0 C and devices more at 30.0 C without a role, behind an adapter
    // whose echoes come 16 ms late: a search pass takes about a second.
    void AddSlowBus(int devices, int known = 6) {
        for (int role = RoleSafety1; role <= RoleSensor6; ++role) AddSensor(Model::DS18B20, role, 25.0);
        for (int i = 6; i < devices; ++i) AddSensor(Model::DS18B20, i < known ? RoleNone : -1, 30.0);
        owsim::Faults f;
        f.EchoDelayMs = 16;
        bus->SetFaults(f);
    }
    // Runs until the text is logged (true) or limitMs pass.
    bool RunUntilLogged(const std::string& text, double limitMs) {
        const double end = now + limitMs;
        while (!Count(text) && now < end) RunUntil(now + 250);
        return Count(text) > 0;
    }

    int Count(const std::string& text) const {
        const auto logs = display.LogTexts();
        return int(std::count(logs.begin(), logs.end(), text));
    }
};

struct StopCase {
    const char* name;
    int numPort;                          // 3 is the simulated bus, 4 opens nothing
    std::function<void(PlantRun&)> stop;  // at 20 s; none: no reading ever arrives
    double minAlarmS, maxAlarmS;          // alarm, seconds after the last fresh reading
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ReadingsStop : public PlantRun, public ::testing::WithParamInterface<std::tuple<StopCase, double>> {};

// The sensors' last reading is followed by the alarm lines of both safety sensors, and from then
// on the failure holds for every consumer: the controllers (latched alarm, sensor-6 pin off), the
// output word (alarm bit in every report) and the temperature log (no number it did not read).
TEST_P(ReadingsStop, AFailedSensorReachesEveryConsumerAndStaysFailed) {
    const auto& [c, extra] = GetParam();
    p.Settings.NumPort = static_cast<uint8_t>(c.numPort);
    extraCycleMs = extra;
    AddPlantSensors();
    Start();
    double stoppedAt = 0;
    if (c.stop) {
        RunUntil(20000);
        ASSERT_GT(lastFresh[RoleSafety1], 15000) << "readings before the stop";
        ASSERT_EQ(p.ProgVar.Logic.d6_Pin, 1);
        c.stop(*this);
        stoppedAt = now;
    }
    double alarmAt = -1;
    afterTick = [&] {
        if (alarmAt < 0 && p.ProgVar.Logic.Alarm) alarmAt = now;
        if (alarmAt < 0) return;
        for (int role : {RoleSafety1, RoleSafety2, RoleSensor6})
            ASSERT_TRUE(FindByRole(p.ProgVar, role)->Flag & SensorError) << "role " << role << " at " << now;
        EXPECT_EQ(p.ProgVar.Logic.d6_Pin, 0) << now;
    };
    RunUntil(stoppedAt + 100000);

    ASSERT_GT(alarmAt, 0) << "no alarm";
    const double last = std::max(lastFresh[RoleSafety1], lastFresh[RoleSafety2]);
    EXPECT_GE(alarmAt - last, c.minAlarmS * 1000);
    EXPECT_LE(alarmAt - last, c.maxAlarmS * 1000);
    EXPECT_EQ(Count(kAlarm1), 1);
    EXPECT_EQ(Count(kAlarm2), 1);
    EXPECT_EQ(Count(kBlocked), 1);
    int withoutAlarm = 0;
    for (const auto& r : reports)
        if (r.at > alarmAt && !(r.word & OutAlarm)) ++withoutAlarm;
    EXPECT_EQ(withoutAlarm, 0) << "reports after the alarm without its bit";
    EXPECT_FALSE(reports.back().word & OutSensor6);

    const std::string termo = ReadFileBytes(dir / "Termo.log");
    ASSERT_FALSE(termo.empty());
    EXPECT_EQ(termo.find("0.0 °C"), std::string::npos) << termo;
    if (!c.stop) {
        EXPECT_EQ(termo.find("°C"), std::string::npos) << "a number for a sensor never read";
    }
}

const StopCase kStops[] = {
    {"NoPortChosen", 0, nullptr, 60, 70},
    {"PortDoesNotOpen", 4, nullptr, 60, 70},
    {"PortClosedFromTheSensorsWindow", 3, [](PlantRun& r) { ChoosePort(r.p, *r.ex, 0); }, 60, 70},
    {"AdapterUnplugged", 3, [](PlantRun& r) { r.bus->SetUnplugged(true); }, 60, 70},
    // Polls that fail put the sensors into error on the thread's side, sooner.
    {"EverySensorAbsent", 3,
     [](PlantRun& r) {
         for (int i = 0; i < r.bus->DeviceCount(); ++i) r.bus->SetPresent(i, false);
     },
     5, 30},
};

INSTANTIATE_TEST_SUITE_P(Cadence, ReadingsStop,
                         ::testing::Combine(::testing::ValuesIn(kStops), ::testing::Values(0.0, 450.0)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) > 0 ? "_HandOverSlowerThanTheTick" : "");
                         });

TEST_F(PlantRun, AnUnpluggedAdapterIsReportedOnceAndReadingsResumeWhenItIsBack) {
    AddPlantSensors();
    Start();
    RunUntil(20000);
    bus->SetUnplugged(true);
    RunUntil(40000);
    EXPECT_EQ(p.ProgVar.Sensors.PortID, 0);
    EXPECT_EQ(Count("Потеряна связь с портом COM3"), 1);
    bus->SetUnplugged(false);
    RunUntil(50000);
    EXPECT_EQ(Count("Связь с портом COM3 восстановлена"), 1);
    EXPECT_NE(p.ProgVar.Sensors.PortID, 0);
    EXPECT_GT(lastFresh[RoleSafety1], 42000) << "readings resume within a few seconds";
    EXPECT_EQ(p.ProgVar.Logic.Alarm, 0);
    EXPECT_EQ(Count("Не удалось открыть порт COM3"), 0) << "the retries fail quietly";
}

// A sensor that went into error before the adapter was lost is still in error when the adapter
// is back, on every tick until it answers on the new port: its old value is never logged or
// used as a reading. A sensor read well before the loss counts as current again only once it
// is read after the reopen.
TEST_F(PlantRun, AfterTheAdapterIsBackOnlyAReadingTakenOnTheNewPortCounts) {
    AddPlantSensors();
    const int absent = AddSensor(Model::DS18B20, RoleStillPot, 52.0);
    Start();
    RunUntil(5000);
    ASSERT_TRUE(SensorCurrent(FindByRole(p.ProgVar, RoleStillPot)));
    bus->SetPresent(absent, false);
    RunUntil(17000);
    ASSERT_TRUE(FindByRole(p.ProgVar, RoleStillPot)->Flag & SensorError);
    bus->SetUnplugged(true);
    RunUntil(50000);  // its value is 45 s old: fewer stale ticks than the main table's own limit
    const size_t termoBefore = ReadFileBytes(dir / "Termo.log").size();
    bus->SetUnplugged(false);
    double reopenedAt = -1, column = -1;
    std::string failure;
    afterTick = [&] {
        if (reopenedAt < 0 && p.ProgVar.Sensors.PortID != 0) reopenedAt = now;
        if (reopenedAt < 0 || !failure.empty()) return;
        if (!(FindByRole(p.ProgVar, RoleStillPot)->Flag & SensorError))
            failure = "the absent sensor left its error at " + std::to_string(now) + " ms";
        if (column < 0 && SensorCurrent(FindByRole(p.ProgVar, RoleColumn))) column = now;
    };
    RunUntil(80000);
    ASSERT_GT(reopenedAt, 0) << "the port was not opened again";
    EXPECT_EQ(failure, "");
    ASSERT_GT(column, 0) << "the column sensor never became current again";
    EXPECT_GT(lastFresh[RoleColumn], reopenedAt - kTickMs);
    const std::string after = ReadFileBytes(dir / "Termo.log").substr(termoBefore);
    ASSERT_NE(after.find("d4 ошибка"), std::string::npos) << after;
    EXPECT_EQ(after.find("52.0"), std::string::npos) << after;

    // Its first answer on the new port lifts the error.
    bus->SetPresent(absent, true);
    RunUntil(86000);
    EXPECT_FALSE(FindByRole(p.ProgVar, RoleStillPot)->Flag & SensorError);
    EXPECT_TRUE(SensorCurrent(FindByRole(p.ProgVar, RoleStillPot)));
}

// 20 devices behind an adapter whose echoes come 16 ms late: a whole search takes tens of
// seconds, and the role sensors must stay current throughout.
TEST_F(PlantRun, ALongSearchKeepsTheRoleSensorsCurrentAndRaisesNoAlarm) {
    for (int role = RoleSafety1; role <= RoleSensor6; ++role) AddSensor(Model::DS18B20, role, 25.0);
    for (int i = 0; i < 14; ++i) AddSensor(Model::DS18B20, -1, 30.0);
    owsim::Faults f;
    f.EchoDelayMs = 16;
    bus->SetFaults(f);
    Start();
    RunUntil(10000);
    SetSensorsWindowOpen(p, *ex, true);
    RunUntil(12000);
    RequestSearch(p, *ex);
    const std::string done = "Найдено 20  '1-Wire' устройств";
    std::string stale;
    // What the controllers of each tick see.
    beforeTick = [&] {
        if (Count(done)) return;
        for (int role = RoleSafety1; role <= RoleSensor6; ++role)
            if (!SensorCurrent(FindByRole(p.ProgVar, role)) && stale.empty())
                stale = "role " + std::to_string(role) + " at " + std::to_string(now) + " ms";
    };
    const double start = now;
    while (!Count(done) && now < start + 120000) RunUntil(now + 1000);
    ASSERT_EQ(Count(done), 1);
    EXPECT_EQ(stale, "") << "a role sensor went stale during the search";
    EXPECT_EQ(p.ProgVar.Logic.Alarm, 0);
    EXPECT_EQ(p.ProgVar.Sensors.Sensor.size(), 20u);
    RecordProperty("search_s", std::to_string((now - start) / 1000));

    // A quit between two passes ends the search there and drops it.
    RequestSearch(p, *ex);
    RunUntil(now + 3000);
    ASSERT_TRUE(a.Search.has_value());
    int passes = 0;
    onWrite = [&](const uint8_t* d, int n) {
        if (IsSearchPassStart(d, n) && ++passes == 1) quit = true;
    };
    bool running = true;
    for (int k = 0; k < 10 && running; ++k) {
        RunCycle(a);
        running = PauseBetweenCycles(a);
    }
    EXPECT_FALSE(running);
    EXPECT_EQ(passes, 1);
    EXPECT_FALSE(a.Search.has_value());
    MainThreadEvents();
    EXPECT_EQ(Count(done), 1) << "a search cut short reports nothing";
}

// Pick the port in the sensors window, then "Поиск датчиков" at once (one hand-over takes both)
// or a little later: the search runs in passes between the polls, on the port just picked.
class PickThenSearch : public PlantRun, public ::testing::WithParamInterface<std::tuple<int, double>> {};

TEST_P(PickThenSearch, TheRoleSensorsAreReadThroughoutAndNoAlarmIsRaised) {
    const auto [devices, searchAfterMs] = GetParam();
    AddSlowBus(devices);
    Start();
    RunUntil(10000);
    SetSensorsWindowOpen(p, *ex, true);
    RunUntil(12000);
    ChoosePort(p, *ex, 3);
    RunUntil(now + searchAfterMs);
    RequestSearch(p, *ex);
    ResetGaps();
    const double start = now;
    ASSERT_TRUE(RunUntilLogged(SearchCountMessage(size_t(devices)), 400000));
    RecordProperty("search_s", std::to_string((now - start) / 1000));
    EXPECT_LE(LongestGap(), 5000) << "a role sensor went unread";
    EXPECT_EQ(p.ProgVar.Logic.Alarm, 0);
    EXPECT_EQ(Count(kAlarm1), 0);
    EXPECT_EQ(p.ProgVar.Sensors.Sensor.size(), size_t(devices));
}

INSTANTIATE_TEST_SUITE_P(Cadence, PickThenSearch, ::testing::Combine(::testing::Values(20, 60), ::testing::Values(0.0, 700.0)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "Devices" +
                                    (std::get<1>(info.param) > 0 ? "_SearchAMomentLater" : "_InOneHandOver");
                         });

// A plant run outside the test's own fixture, so that one test can compare two runs.
struct SeparateRun : PlantRun {
    SeparateRun() { SetUp(); }
    ~SeparateRun() override { TearDown(); }
    void TestBody() override {}
};

struct FaultCase {
    const char* name;
    std::function<void(PlantRun&)> apply;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// From the fault to the alarm of safety sensor 1, on the 20-device bus with the sensors window
// open; with a search under way when the fault comes, or none. -1: no alarm within 120 s.
double TimeToAlarm(const FaultCase& c, bool search, bool* searching = nullptr) {
    SeparateRun r;
    r.AddSlowBus(20);
    r.Start();
    r.RunUntil(10000);
    SetSensorsWindowOpen(r.p, *r.ex, true);
    r.RunUntil(12000);
    if (search) {
        RequestSearch(r.p, *r.ex);
        r.RunUntil(15000);
        if (searching) *searching = r.a.Search.has_value();
    }
    const double t0 = r.now;
    c.apply(r);
    while (!r.p.ProgVar.Logic.Alarm && r.now < t0 + 120000) r.RunUntil(r.now + 100);
    return r.p.ProgVar.Logic.Alarm ? r.now - t0 : -1;
}

class FaultDuringSearch : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultDuringSearch, IsFlaggedNearlyAsSoonAsWithoutASearch) {
    const double plain = TimeToAlarm(GetParam(), false);
    bool searching = false;
    const double during = TimeToAlarm(GetParam(), true, &searching);
    ASSERT_TRUE(searching) << "the search was over before the fault";
    ASSERT_GT(plain, 0);
    ASSERT_GT(during, 0) << "never flagged during the search";
    RecordProperty("without_search_s", std::to_string(plain / 1000));
    RecordProperty("during_search_s", std::to_string(during / 1000));
    EXPECT_LE(during, plain * 1.2) << "without a search " << plain << " ms";
}

const FaultCase kFaults[] = {
    {"BusShorted",
     [](PlantRun& r) {
         owsim::Faults f;
         f.EchoDelayMs = 16;
         f.HeldLow = true;
         r.bus->SetFaults(f);
     }},
    {"SafetySensorAbsent", [](PlantRun& r) { r.bus->SetPresent(0, false); }},
};

INSTANTIATE_TEST_SUITE_P(Cadence, FaultDuringSearch, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// With the sensors window open every known sensor is polled: sixty of them on the slow adapter
// would take seconds a cycle. The role sensors come first, every cycle, and stay current at every
// tick; the others are read in turn.
TEST_F(PlantRun, SixtyKnownSensorsWithTheWindowOpenLeaveTheRoleSensorsCurrentAtEveryTick) {
    AddSlowBus(60, 60);
    Start();
    RunUntil(10000);
    SetSensorsWindowOpen(p, *ex, true);
    ResetGaps();
    std::string stale;
    beforeTick = [&] {
        for (int role = RoleSafety1; role <= RoleSensor6; ++role)
            if (!SensorCurrent(FindByRole(p.ProgVar, role)) && stale.empty())
                stale = "role " + std::to_string(role) + " at " + std::to_string(now) + " ms";
    };
    RunUntil(80000);
    EXPECT_EQ(stale, "");
    EXPECT_LE(LongestGap(), 2500);
    int unread = 0;
    for (const SensorParam& s : p.ProgVar.Sensors.Sensor)
        if (s.Use == RoleNone && s.Termo != 300) ++unread;
    EXPECT_EQ(unread, 0) << "every sensor without a role is read in its turn";
    EXPECT_EQ(p.ProgVar.Logic.Alarm, 0);
}

// A search's time grows with the devices on the bus, not with the sensors the window polls.
TEST_F(PlantRun, ASearchTakesAboutAsLongWithSixtyKnownSensorsAsWithSix) {
    auto searchSeconds = [](int known) {
        SeparateRun r;
        r.AddSlowBus(60, known);
        r.Start();
        r.RunUntil(10000);
        SetSensorsWindowOpen(r.p, *r.ex, true);
        r.RunUntil(12000);
        RequestSearch(r.p, *r.ex);
        const double start = r.now;
        r.ResetGaps();
        EXPECT_TRUE(r.RunUntilLogged(SearchCountMessage(60), 400000));
        EXPECT_LE(r.LongestGap(), 5000) << known << " known";
        return (r.now - start) / 1000;
    };
    const double six = searchSeconds(6), sixty = searchSeconds(60);
    RecordProperty("search_6_known_s", std::to_string(six));
    RecordProperty("search_60_known_s", std::to_string(sixty));
    EXPECT_LE(sixty, six * 1.3) << "6 known: " << six << " s";
}

}  // namespace
