// The simulator's scenario files: what they say, and clear errors for what they cannot say.
#include <gtest/gtest.h>

#include "OwSim.h"
#include "Scenario.h"

namespace {

// A time is one to three fields split by colons, each worth sixty of the next: 1:02:03 is 3600 +
// 120 + 3 = 3723 s. Plain seconds may exceed 59 (90), but a field after a colon may not reach 60,
// and a fraction before a colon, a sign or a fourth field is refused.
TEST(ScenarioTime, AcceptsSecondsAndClockForms) {
    struct Case {
        const char* text;
        bool ok;
        double seconds;
    } cases[] = {{"90", true, 90}, {"90.5", true, 90.5}, {"1:30", true, 90}, {"1:02:03", true, 3723}, {"1:60", false, 0}, {"-1", false, 0}, {"", false, 0}, {"1:2:3:4", false, 0}, {"1.5:00", false, 0}, {"abc", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No accepted case expects -1, so a parser that returns true without storing a result
        // fails below.
        double s = -1;
        EXPECT_EQ(owsim::ParseScenarioTime(c.text, s), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(s, c.seconds);
        }
    }
}

TEST(Scenario, TemperaturesFollowStraightLinesBetweenPoints) {
    owsim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.Parse(
        "sensor col DS18B20\nsensor idle DS18S20 00000000ABCD\n"
        "at 1:00 col=30   # later point first is fine\n"
        "at 0 col=20\n",
        err))
        << err;
    // Outside its points a device holds the nearest one: 20 before the first, 30 after the last.
    EXPECT_DOUBLE_EQ(sc.TemperatureAt(0, -5), 20);
    // 30 s is halfway from 20 at 0 s to 30 at 60 s.
    EXPECT_DOUBLE_EQ(sc.TemperatureAt(0, 30), 25);
    EXPECT_DOUBLE_EQ(sc.TemperatureAt(0, 600), 30);
    EXPECT_DOUBLE_EQ(sc.TemperatureAt(1, 10), 20) << "no points: room temperature";
    owsim::Bus bus;
    sc.Setup(bus);
    ASSERT_EQ(bus.DeviceCount(), 2);
    EXPECT_EQ(bus.Rom(1).Type, 0x10);
    // The serial is stored low byte first, so the last two digits of 00000000ABCD land in
    // Number[0].
    EXPECT_EQ(bus.Rom(1).Number[0], 0xCD);
    // Apply also moves the temperatures on the bus: 20 + 10 * 45 / 60 = 27.5.
    sc.Apply(bus, 45);
    EXPECT_DOUBLE_EQ(bus.Temperature(0), 27.5);
}

// Each Apply carries out the events that fell due since the previous call and returns their
// descriptions, so the calls must go forward in time. "return" stands before "vanish" in the text
// to show that time decides, not line order.
TEST(Scenario, EventsApplyOnceInTimeOrder) {
    owsim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.Parse(
        "sensor s DS18B20\n"
        "at 20 return s\n"
        "at 10 vanish s\n"
        "at 5 fault held-low on\n"
        "at 6 fault held-low off\n"
        "at 7 fault echo-delay 40\n"
        "at 8 fault crc s on\n"
        "at 9 fault stray 2\n",
        err))
        << err;
    owsim::Bus bus;
    sc.Setup(bus);
    EXPECT_TRUE(sc.Apply(bus, 4).empty());
    // The "off" at 6 s is not due yet, so the fault stays on.
    EXPECT_EQ(sc.Apply(bus, 5.5), std::vector<std::string>{"held-low on"});
    EXPECT_TRUE(bus.GetFaults().HeldLow);
    // One call catches up on everything from 6 s to 10 s, the event at exactly 10 included.
    sc.Apply(bus, 10);
    EXPECT_FALSE(bus.GetFaults().HeldLow);
    EXPECT_EQ(bus.GetFaults().EchoDelayMs, 40u);
    EXPECT_EQ(bus.GetFaults().StrayChars, 2);
    EXPECT_FALSE(bus.Present(0));
    // Everything up to 10 s is already done and must not be reported again.
    EXPECT_TRUE(sc.Apply(bus, 15).empty());
    EXPECT_EQ(sc.Apply(bus, 20), std::vector<std::string>{"s returns"});
    EXPECT_TRUE(bus.Present(0));
}

// Apply passes the callback false for unplug and true for plug, and changes no device on the bus
// itself.
TEST(Scenario, TheAdapterPulledOutAndPluggedBackIsTheCallersToCarryOut) {
    owsim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.Parse("sensor s DS18B20\nat 3 plug\nat 1 unplug\n", err)) << err;
    owsim::Bus bus;
    sc.Setup(bus);
    std::vector<bool> calls;
    const auto adapter = [&](bool plugged) { calls.push_back(plugged); };
    EXPECT_EQ(sc.Apply(bus, 1, adapter), std::vector<std::string>{"adapter unplugged"});
    EXPECT_EQ(sc.Apply(bus, 2, adapter), std::vector<std::string>{});
    EXPECT_EQ(sc.Apply(bus, 3, adapter), std::vector<std::string>{"adapter plugged in"});
    EXPECT_EQ(calls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(bus.Present(0));  // the devices on the bus are untouched
}

TEST(Scenario, MalformedLinesAreNamed) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"sensor a DS9999", "line 1: unknown model 'DS9999' (DS18B20, DS18S20, DS2401)"},
        {"sensor a DS18B20\nsensor a DS18B20", "line 2: device 'a' given twice"},
        {"sensor a DS18B20 12345", "line 1: serial number must be 12 hexadecimal digits"},
        {"at 0 x=5", "line 1: unknown device 'x'"},
        {"sensor a DS18B20\nat 0 a=500", "line 2: temperature must be a number from -55 to 125"},
        {"sensor a DS18B20\nat 0 a", "line 2: expected NAME=CELSIUS, got 'a'"},
        {"at soon fault held-low on", "line 1: bad time 'soon'"},
        {"at 0 fault held-low maybe", "line 1: expected: on or off"},
        {"at 0 fault melt on", "line 1: unknown fault 'melt' (no-presence, dead-rx, held-low, stray, echo-delay, crc)"},
        {"\n\nheat up", "line 3: unknown statement 'heat'"},
        {"at 0 unplug now", "line 1: expected: at TIME unplug"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh scenario for each case, so that a device named in one cannot count as a
        // duplicate in the next.
        owsim::Scenario sc;
        std::string err;
        EXPECT_FALSE(sc.Parse(c.text, err));
        EXPECT_EQ(err, c.error);
    }
}

TEST(Scenario, DemoScenarioHeatsTheColumnPastTheStabilisationThreshold) {
    owsim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.Load(DEMO_SCENARIO, err)) << err;
    ASSERT_EQ(sc.Devices().size(), 6u);
    // The position in Devices() is the index TemperatureAt takes; -1 left after the loop means no
    // such device, and the assertion stops the test before it is used.
    int column = -1;
    for (size_t i = 0; i < sc.Devices().size(); ++i) {
        EXPECT_EQ(sc.Devices()[i].Type, owsim::Model::DS18B20);
        if (sc.Devices()[i].Name == "column") column = int(i);
    }
    ASSERT_GE(column, 0);
    EXPECT_NEAR(sc.TemperatureAt(column, 0), 20, 1);
    // With the next line, this puts the crossing of 74 between 480 s and 600 s.
    EXPECT_LT(sc.TemperatureAt(column, 8 * 60), 74);
    EXPECT_GT(sc.TemperatureAt(column, 10 * 60), 74);
}

}  // namespace
