/*
 * Runs OutputExchange against a fake HID device and checks the output word made from the plant's
 * state, the rhythm of heartbeat, PWM and presence checks, and what happens when the device
 * vanishes, returns or refuses writes. Time is counted in calls: one OutputExchange is one step,
 * and no clock is involved. The Plant supplies the state and the display for messages, the
 * OutputLink carries the handle and counters from call to call, and the fake device records each
 * report it accepts. CounterPWM lives in the plant and not in the link, so tests that need a known
 * phase start with a fresh plant or set it to 0.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FakeHid.h"
#include "core/Plant.h"
#include "support/RecordingDisplay.h"
#include "usb/USB.h"

namespace {

const char* const kConnected = "Подключено USB устройство вывода";
const char* const kDisconnected = "Отключено USB устройство вывода";
const char* const kWriteFailed = "Ошибка передачи данных USB устройству вывода";

// Byte 0 is skipped and the word follows low byte first: {0x00, 0x0A, 0x00} gives 0x000A. A report
// that is too short makes at() throw instead of reading past its end.
uint16_t Word(const std::vector<uint8_t>& report) {
    return static_cast<uint16_t>(report.at(1) | (report.at(2) << 8));
}

// Starts with a matching device plugged in but not yet opened; the first exchange does that.
// GoogleTest builds a new fixture for each test, so counters begin afresh.
class OutputLinkTest : public testing::Test {
protected:
    OutputLinkTest() { p.display = &disp; }

    void Exchange(int times = 1) {
        for (int i = 0; i < times; ++i) OutputExchange(p, link);
    }
    // Output words of every report the device got, in order.
    static std::vector<uint16_t> Words(const FakeHidDevice& d) {
        std::vector<uint16_t> out;
        for (const auto& r : d.reports) out.push_back(Word(r));
        return out;
    }

    Plant p;
    RecordingDisplay disp;
    // Members are initialised in the order they are declared, and both dev and link are built from
    // hid, so hid must stay above them.
    FakeHidBackend hid;
    std::shared_ptr<FakeHidDevice> dev = hid.Add(kOutputVendorId, kOutputProductId, 0x0100);
    OutputLink link{hid};
};

// The serial number is the same for each entry; only the role and the flags matter to the output
// word.
SensorParam Sensor(uint8_t use, uint8_t flag) {
    SensorParam s;
    s.SN.Type = kFamilyDS18B20;
    s.SN.Number[0] = 1;
    s.Use = use;
    s.Flag = flag;
    return s;
}

TEST_F(OutputLinkTest, PausedWithManualSpiritValveSendsReport000A00) {
    p.ProgVar.Logic.Col1.Status = StatusPaused;
    p.ProgVar.Logic.Col1.ControlValves = 2;
    Exchange();
    ASSERT_EQ(dev->reports.size(), 1u);
    // 0x0002 for the paused column plus 0x0008 for valve 2 is 0x000A, sent low byte first after
    // the leading zero.
    EXPECT_EQ(dev->reports[0], (std::vector<uint8_t>{0x00, 0x0A, 0x00}));
}

TEST(OutputWord, FollowsTheProgramState) {
    struct Case {
        const char* name;
        std::function<void(Plant&)> set;
        uint16_t word;
    };
    // The counter is set last and explicitly, so a row can test any point of the PWM period, for
    // example PWM 50 at 49, the last step with the valve open.
    const auto running = [](Plant& p, uint8_t mode, int8_t pwm, uint8_t counter) {
        auto& c = p.ProgVar.Logic.Col1;
        c.Status = StatusRunning;
        c.Mode = mode;
        c.PWM = pwm;
        c.CounterPWM = counter;
    };
    // The first value says whether column 3 works. With 0 there, the same two pins give no bits,
    // as a row below checks.
    const auto mashPins = [](Plant& p) {
        p.ProgVar.Logic.Col3 = {1, 1, 1, 0, 0};
    };
    // In modes 2 to 5 the mode picks valve 0 to 3, and the valve is open while CounterPWM is below
    // PWM. Mode 4 with PWM 30 at 0 gives 0x0002 | 0x0008 = 0x000A; at 30 only 0x0002 is left. The
    // word is made before the counter advances, or PWM 50 at 49 would already be shut.
    const Case cases[] = {
        {"everything off", [](Plant&) {}, 0x0000},
        {"stopped, manual valve 1", [](Plant& p) { p.ProgVar.Logic.Col1.ControlValves = 1; }, 0x0004},
        {"stopped, manual valve 3", [](Plant& p) { p.ProgVar.Logic.Col1.ControlValves = 3; }, 0x0010},
        {"stopped, no such manual valve", [](Plant& p) { p.ProgVar.Logic.Col1.ControlValves = 4; }, 0x0000},
        {"running mode 4, PWM 30 at 0", [&](Plant& p) { running(p, 4, 30, 0); }, 0x000A},
        {"running mode 4, valve 2 held closed",
         [&](Plant& p) { running(p, 4, 30, 0); p.ProgVar.Logic.Col1.v2_CloseState = 1; }, 0x0002},
        {"running mode 2 drives valve 0", [&](Plant& p) { running(p, 2, 100, 0); }, 0x0402},
        {"running mode 3 drives valve 1", [&](Plant& p) { running(p, 3, 100, 99); }, 0x0006},
        {"running mode 5 drives valve 3", [&](Plant& p) { running(p, 5, 50, 49); }, 0x0012},
        {"valve off once CounterPWM reaches PWM", [&](Plant& p) { running(p, 4, 30, 30); }, 0x0002},
        {"negative PWM keeps the valve shut", [&](Plant& p) { running(p, 4, -5, 0); }, 0x0002},
        {"running, waiting for heating", [&](Plant& p) { running(p, 0, 100, 0); }, 0x0002},
        {"running ignores the manual selection",
         [&](Plant& p) { running(p, 1, 100, 0); p.ProgVar.Logic.Col1.ControlValves = 2; }, 0x0002},
        {"column 2 works", [](Plant& p) { p.ProgVar.Logic.Col2.Work = 1; }, 0x0020},
        {"mash pins", mashPins, 0x00C0},
        {"mash pins while column 3 stopped",
         [](Plant& p) { p.ProgVar.Logic.Col3 = {0, 1, 1, 0, 0}; }, 0x0000},
        {"sensor-6 pin", [](Plant& p) { p.ProgVar.Logic.d6_Pin = 1; }, 0x0100},
        {"sensor-6 pin with Check_d6 off",
         [](Plant& p) { p.ProgVar.Logic.d6_Pin = 1; p.Settings.Check_d6 = 0; }, 0x0000},
        {"alarm keeps only the pins",
         [&](Plant& p) {
             // Without the alarm, this column and valve 1 would give 0x0006 and column 2 0x0020.
             // The alarm drops all three bits, and 0x0200 joins the pins, which makes 0x03C0.
             running(p, 3, 100, 0);
             p.ProgVar.Logic.Col2.Work = 1;
             mashPins(p);
             p.ProgVar.Logic.d6_Pin = 1;
             p.ProgVar.Logic.Alarm = 1;
         },
         0x0200 | 0x00C0 | 0x0100},
        {"alarm while paused with a manual valve",
         [](Plant& p) {
             // Without the alarm this state gives 0x0006, so the alarm overrides a valve opened by
             // hand too.
             p.ProgVar.Logic.Col1.Status = StatusPaused;
             p.ProgVar.Logic.Col1.ControlValves = 1;
             p.ProgVar.Logic.Alarm = 1;
         },
         0x0200},
        {"role sensor in error raises only the alarm bit",
         [&](Plant& p) {
             // Here the alarm bit comes from a sensor and not from Logic.Alarm, so columns and
             // valve go on: 0x0200 | 0x000A | 0x0020 = 0x022A. The faulty sensor is second in the
             // list, which shows that the search goes past the first.
             running(p, 4, 30, 0);
             p.ProgVar.Logic.Col2.Work = 1;
             p.ProgVar.Sensors.Sensor = {Sensor(RoleNone, 0), Sensor(RoleStillPot, SensorError)};
         },
         0x0200 | 0x000A | 0x0020},
        {"sensor in error without a role",
         [](Plant& p) { p.ProgVar.Sensors.Sensor = {Sensor(RoleNone, SensorError)}; }, 0x0000},
        {"role sensor with other flags only",
         [](Plant& p) {
             // The role is set and two flags are raised, but neither is SensorError, so the alarm
             // bit stays off.
             p.ProgVar.Sensors.Sensor = {Sensor(RoleColumn, SensorPollFail | SensorNotFound)};
         },
         0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is rebuilt for each row. A reused link would carry its heartbeat count over,
        // and a reused plant the state of the row before.
        Plant p;
        FakeHidBackend hid;
        auto dev = hid.Add(kOutputVendorId, kOutputProductId, 0x0100);
        OutputLink link(hid);
        c.set(p);
        OutputExchange(p, link);  // the first report of a link: heartbeat bit off
        ASSERT_EQ(dev->reports.size(), 1u);
        EXPECT_EQ(dev->reports[0].size(), 3u);
        EXPECT_EQ(dev->reports[0][0], 0);
        EXPECT_EQ(Word(dev->reports[0]), c.word);
    }
}

TEST_F(OutputLinkTest, HeartbeatIsOnInTheLastFiveOfEveryFiftyReports) {
    Exchange(100);
    const auto words = Words(*dev);
    ASSERT_EQ(words.size(), 100u);
    for (size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(i);
        // Counting from 0, reports 45 to 49 and 95 to 99 carry the bit; the other ninety do not.
        const bool expected = i % 50 >= 45;
        EXPECT_EQ((words[i] & OutHeartbeat) != 0, expected);
    }
}

TEST_F(OutputLinkTest, ValveAtPwmIsOnInExactlyPwmOfHundredExchangesStartingOn) {
    for (int pwm : {0, 1, 30, 99, 100}) {
        SCOPED_TRACE(pwm);
        // The same device and link serve all five values, so the earlier reports must go or the
        // count of 100 below would fail.
        dev->reports.clear();
        auto& c = p.ProgVar.Logic.Col1;
        c.Status = StatusRunning;
        c.Mode = 4;
        c.PWM = static_cast<int8_t>(pwm);
        c.CounterPWM = 0;  // as every PWM assignment does
        Exchange(100);
        const auto words = Words(*dev);
        ASSERT_EQ(words.size(), 100u);
        int on = 0;
        for (uint16_t w : words) on += (w & OutValve2) ? 1 : 0;
        EXPECT_EQ(on, pwm);
        if (pwm > 0) {
            EXPECT_TRUE(words.front() & OutValve2);
        }
        // The counter wraps at 100. With PWM 30 the valve is open at 0 to 29 and shut at 30 to 99,
        // and the next period starts open again.
        EXPECT_EQ(c.CounterPWM, 0);  // a whole period later
    }
}

TEST_F(OutputLinkTest, PwmKeepsItsPeriodWhileNoDeviceIsConnected) {
    hid.Unplug(dev);
    p.ProgVar.Logic.Col1.CounterPWM = 0;
    // 37 is below the period of 100, so the counter shows every exchange without a wrap. It
    // advances although no report is sent.
    Exchange(37);
    EXPECT_EQ(p.ProgVar.Logic.Col1.CounterPWM, 37);
}

TEST_F(OutputLinkTest, UnplugAndReplugAreLoggedAndReportsStopAndResume) {
    Exchange();  // the first exchange checks at once
    ASSERT_EQ(disp.LogTexts(), std::vector<std::string>{kConnected});
    EXPECT_EQ(disp.logLines[0].level, LogInfo);
    Exchange(9);
    EXPECT_EQ(dev->reports.size(), 10u);

    hid.Unplug(dev);
    // Checks fall on exchanges 1, 11, 21 and so on. This is the eleventh, so the loss is noticed
    // here, the handle is closed and no report goes out.
    Exchange();  // the next check
    ASSERT_EQ(disp.LogTexts(), (std::vector<std::string>{kConnected, kDisconnected}));
    EXPECT_EQ(disp.logLines[1].level, LogWarn);
    EXPECT_EQ(dev->openHandles, 0);
    // Three more checks fall into these thirty exchanges and find nothing; the loss is still
    // logged just once.
    Exchange(30);
    EXPECT_EQ(dev->reports.size(), 10u);

    // Replug returns a new device object. The old one keeps its ten reports, which the last line
    // uses to show that nothing more was written to it.
    auto again = hid.Replug(dev);
    Exchange(10);  // found within one check period
    EXPECT_EQ(disp.LogTexts(), (std::vector<std::string>{kConnected, kDisconnected, kConnected}));
    EXPECT_EQ(disp.logLines[2].level, LogInfo);
    EXPECT_GE(again->reports.size(), 1u);
    const size_t before = again->reports.size();
    Exchange(5);
    EXPECT_EQ(again->reports.size(), before + 5);
    EXPECT_EQ(dev->reports.size(), 10u);
}

TEST_F(OutputLinkTest, PresenceIsCheckedOnTheFirstAndEveryTenthExchange) {
    hid.Unplug(dev);
    Exchange();
    // With the device gone, each check costs one enumeration, so this count is the number of
    // checks: one for exchanges 1 to 10, the second at 11.
    EXPECT_EQ(hid.enumerations, 1);
    Exchange(9);
    EXPECT_EQ(hid.enumerations, 1);
    Exchange();
    EXPECT_EQ(hid.enumerations, 2);
    EXPECT_TRUE(disp.logLines.empty());  // absent from the start: nothing to say
}

TEST_F(OutputLinkTest, DeviceHeldByAnotherProcessStaysDisconnectedSilently) {
    // The device is still listed but cannot be opened, and the link treats that like an absent
    // one. Both checks, at exchanges 1 and 11, end without a message.
    dev->heldExclusively = true;
    Exchange(20);
    EXPECT_TRUE(disp.logLines.empty());
    EXPECT_TRUE(dev->reports.empty());
    dev->heldExclusively = false;
    Exchange(10);
    EXPECT_EQ(disp.LogTexts(), std::vector<std::string>{kConnected});
    EXPECT_FALSE(dev->reports.empty());
}

TEST_F(OutputLinkTest, DeviceLostBetweenCheckAndOpenIsNotAnnouncedAndIsRetried) {
    // A check opens the device once to test it and once more to use it. The message must wait for
    // the second open, or a connection would be logged that does not exist.
    dev->openBudget = 1;  // the presence test gets it, the open right after does not
    Exchange();
    EXPECT_TRUE(disp.logLines.empty());
    EXPECT_TRUE(dev->reports.empty());
    // A budget of -1 lifts the limit on opens, and the retry comes with the next check, at
    // exchange 11.
    dev->openBudget = -1;
    Exchange(10);
    EXPECT_EQ(disp.LogTexts(), std::vector<std::string>{kConnected});
    EXPECT_FALSE(dev->reports.empty());
}

TEST_F(OutputLinkTest, QuickReplugBetweenChecksGetsAFreshHandleWithoutMessages) {
    Exchange(5);
    disp.Clear();
    auto again = hid.Replug(dev);  // pulled and plugged back within one check period
    Exchange(5);                   // the stale handle fails until the next check
    EXPECT_EQ(again->reports.size(), 0u);
    // Exchange 11 is a check and swaps the stale handle for a new one, so exchanges 11 to 20 give
    // ten reports. The failures of exchanges 6 to 10 are wiped by the first successful write.
    Exchange(10);
    EXPECT_TRUE(disp.logLines.empty());
    EXPECT_GE(again->reports.size(), 10u);
    EXPECT_EQ(link.WriteFailures, 0);
}

TEST_F(OutputLinkTest, HundredConsecutiveWriteFailuresGiveOneMessage) {
    Exchange();
    disp.Clear();
    dev->failWrites = true;
    Exchange(99);
    EXPECT_TRUE(disp.logLines.empty());
    // The hundredth failure in a row logs the message and the count starts again, so the next one
    // comes at the two hundredth.
    Exchange();
    ASSERT_EQ(disp.LogTexts(), std::vector<std::string>{kWriteFailed});
    EXPECT_EQ(disp.logLines[0].level, LogWarn);
    Exchange(99);
    EXPECT_EQ(disp.logLines.size(), 1u);
    Exchange();
    EXPECT_EQ(disp.logLines.size(), 2u);
    EXPECT_TRUE(link.Handle);  // a failing device is kept and tried again
}

TEST_F(OutputLinkTest, OneSuccessfulWriteResetsTheFailureCount) {
    Exchange();
    disp.Clear();
    dev->failWrites = true;
    Exchange(99);
    dev->failWrites = false;
    // This one success sets the count back to 0. Without that, the first failure of the next group
    // would already be the hundredth.
    Exchange();
    dev->failWrites = true;
    Exchange(99);
    EXPECT_TRUE(disp.logLines.empty());
    Exchange();
    EXPECT_EQ(disp.LogTexts(), std::vector<std::string>{kWriteFailed});
}

// A display whose log append runs the timer handler again, as a modal box would.
class ReentrantDisplay : public RecordingDisplay {
public:
    // May stay empty; the display then behaves like its base class.
    std::function<void()> onLog;
    void AppendLogLine(const std::string& line, uint8_t level) override {
        // The line is stored before the callback runs, so a nested exchange finds it already in
        // the log.
        RecordingDisplay::AppendLogLine(line, level);
        if (onLog) onLog();
    }
};

TEST_F(OutputLinkTest, ExchangeStartedDuringAnotherReturnsAtOnce) {
    ReentrantDisplay re;
    p.display = &re;
    int nested = 0;
    re.onLog = [&] { ++nested; OutputExchange(p, link); };
    Exchange();  // logs "connected", which re-enters
    // The nested call returns before it logs anything. Otherwise each message would start another
    // exchange and the recursion would not end.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(dev->reports.size(), 1u);
    // One count each for PWM and heartbeat shows that the nested call changed no state. Busy must
    // be cleared at the end, or the next exchange would send nothing.
    EXPECT_EQ(p.ProgVar.Logic.Col1.CounterPWM, 1);
    EXPECT_EQ(link.Heartbeat, 1);
    EXPECT_FALSE(link.Busy);
    Exchange();
    EXPECT_EQ(dev->reports.size(), 2u);
}

TEST_F(OutputLinkTest, CloseReleasesTheDeviceAndSendsNothing) {
    Exchange(3);
    EXPECT_EQ(dev->openHandles, 1);
    OutputClose(link);
    EXPECT_FALSE(link.Handle);
    EXPECT_EQ(dev->openHandles, 0);
    // Closing adds no last report, so the device is not told to switch anything off here.
    EXPECT_EQ(dev->reports.size(), 3u);
    OutputClose(link);  // twice is harmless
}

// Two plants on one computer, each with its own output device: a link drives only the device
// of its index, and a device pulled from one plant never hands its word to the other's.
TEST(TwoPlants, EachLinkDrivesOnlyTheDeviceOfItsIndex) {
    FakeHidBackend hid;
    auto first = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw0");
    auto second = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw1");
    Plant a, b;
    RecordingDisplay da, db;
    a.display = &da;
    b.display = &db;
    a.ProgVar.Logic.Col1.ControlValves = 1;  // valve 1 on
    b.ProgVar.Logic.Alarm = 1;
    OutputLink la(hid), lb(hid);
    la.DeviceIndex = 0;
    lb.DeviceIndex = 1;
    const auto exchange = [&](int times) {
        for (int i = 0; i < times; ++i) {
            OutputExchange(a, la);
            OutputExchange(b, lb);
        }
    };
    // The heartbeat bit is masked because it changes with the count and not with the plant. A
    // device without reports gives false, so silence cannot pass as the right word.
    const auto onlyWords = [](const FakeHidDevice& d, uint16_t word) {
        for (const auto& r : d.reports) {
            if ((Word(r) & ~OutHeartbeat) != word) return false;
        }
        return !d.reports.empty();
    };
    exchange(20);
    EXPECT_TRUE(onlyWords(*first, OutValve1));
    EXPECT_TRUE(onlyWords(*second, OutAlarm));
    EXPECT_EQ(da.LogTexts(), std::vector<std::string>{kConnected});
    EXPECT_EQ(db.LogTexts(), std::vector<std::string>{kConnected});

    hid.Unplug(second);
    const size_t secondBefore = second->reports.size();
    // Only the first device is still listed, at index 0. The link with index 1 must find nothing
    // in the checks of these thirty exchanges and must not fall back to it.
    exchange(30);
    EXPECT_EQ(db.LogTexts(), (std::vector<std::string>{kConnected, kDisconnected}));
    EXPECT_EQ(second->reports.size(), secondBefore);
    EXPECT_TRUE(onlyWords(*first, OutValve1));
    EXPECT_EQ(da.LogTexts(), std::vector<std::string>{kConnected});

    // An index no device has opens nothing and says nothing.
    Plant c;
    RecordingDisplay dc;
    c.display = &dc;
    c.ProgVar.Logic.Col1.ControlValves = 3;
    OutputLink lc(hid);
    lc.DeviceIndex = kOutputNoDevice;
    for (int i = 0; i < 30; ++i) OutputExchange(c, lc);
    EXPECT_TRUE(dc.LogTexts().empty());
    EXPECT_FALSE(lc.Handle);
    EXPECT_TRUE(onlyWords(*first, OutValve1));
}

TEST(OutputDeviceIndex, ANumberOutsideTheRangeDrivesNoDevice) {
    // The range is 0 to 255 and is tested before the value is narrowed: 65536 cast to uint16_t
    // would become 0 and select the first device.
    const std::pair<int32_t, uint16_t> cases[] = {
        {0, 0}, {1, 1}, {255, 255}, {256, kOutputNoDevice}, {-1, kOutputNoDevice}, {65536, kOutputNoDevice}};
    for (const auto& [setting, index] : cases) EXPECT_EQ(OutputDeviceIndex(setting), index) << setting;
}

// With sockets named, a plant whose device is pulled does not take the other plant's device,
// which an index would hand it; plugged back into its socket, its own device is found again.
TEST(TwoPlants, APlantNamedByItsSocketNeverTakesTheOtherPlantsDevice) {
    FakeHidBackend hid;
    auto first = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw0");
    auto second = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw1");
    // The location is what a link's DevicePort is matched against, so it is set before the first
    // exchange looks for a device.
    first->info.location = "1-3";
    second->info.location = "1-4";
    Plant a, b;
    RecordingDisplay da, db;
    a.display = &da;
    b.display = &db;
    a.ProgVar.Logic.Col1.ControlValves = 1;
    b.ProgVar.Logic.Alarm = 1;
    OutputLink la(hid), lb(hid);
    la.DevicePort = "1-3";
    lb.DeviceIndex = 0;  // left as it was: the socket decides
    lb.DevicePort = "1-4";
    const auto exchange = [&](int times) {
        for (int i = 0; i < times; ++i) {
            OutputExchange(a, la);
            OutputExchange(b, lb);
        }
    };
    // Returns the whole sequence without the heartbeat bit, so the comparisons check the number of
    // reports as well as their value.
    const auto words = [](const FakeHidDevice& d) {
        std::vector<uint16_t> out;
        for (const auto& r : d.reports) out.push_back(Word(r) & ~OutHeartbeat);
        return out;
    };
    exchange(20);
    EXPECT_EQ(words(*first), std::vector<uint16_t>(20, OutValve1));
    EXPECT_EQ(words(*second), std::vector<uint16_t>(20, OutAlarm));

    hid.Unplug(first);
    // The second device is now the first in the list, where index 0 would pick it. A link with a
    // named port has to stay disconnected instead.
    exchange(30);
    EXPECT_EQ(da.LogTexts(), (std::vector<std::string>{kConnected, kDisconnected}));
    EXPECT_EQ(words(*second), std::vector<uint16_t>(50, OutAlarm)) << "the second device got only its plant's word";

    auto again = hid.Replug(first);  // back into socket 1-3 as a new node
    // The path changes while the socket stays the same, so finding the device again cannot depend
    // on its node name.
    again->info.path = "/dev/hidraw2";
    exchange(10);
    EXPECT_EQ(da.LogTexts(), (std::vector<std::string>{kConnected, kDisconnected, kConnected}));
    EXPECT_FALSE(words(*again).empty());
    for (uint16_t w : words(*again)) EXPECT_EQ(w, OutValve1);
    // 20 + 30 + 10 exchanges give 60 reports, all with the alarm word: the second plant missed
    // none, and none came from the first.
    EXPECT_EQ(words(*second), std::vector<uint16_t>(60, OutAlarm));
    EXPECT_EQ(db.LogTexts(), std::vector<std::string>{kConnected});
}

}  // namespace
