// The acquisition thread's steps, run on the test thread against the in-process bus.
#include "sensors/AcqFixture.h"

using owsim::Model;

namespace {

// Table rows follow the order of the AddSensor calls here, so row 0 is s0 and row 1 is s1.
// Temperatures are kept in tenths of a degree: 25.0 becomes 250 and 30.5 becomes 305.
TEST_F(AcqFixture, TheFirstCycleOnlyStartsConversionsAndReadingsArriveWithTheSecond) {
    const int s0 = AddSensor(Model::DS18B20, RoleColumn, 25.0);
    const int s1 = AddSensor(Model::DS18S20, RoleMash, 30.5);
    Start();
    Cycle();
    EXPECT_EQ(bus->Conversions(s0), 1);
    EXPECT_EQ(bus->Conversions(s1), 1);
    EXPECT_NE(p.ProgVar.Sensors.PortID, 0);
    EXPECT_EQ(Main(0).Termo, kNoTermo);  // nothing read yet
    EXPECT_FALSE(SensorCurrent(&Main(0)));
    // The whole flag word is compared, so a stray error or updated bit would fail this as well as
    // a missing converting bit.
    EXPECT_EQ(Thread(0).Flag, SensorTermo | SensorConverting);

    Cycle();
    EXPECT_EQ(Main(0).Termo, 250);
    EXPECT_EQ(Main(1).Termo, 305);
    EXPECT_EQ(Main(0).UpdateCount, kFreshTicks);
    EXPECT_TRUE(SensorUsable(FindByRole(p.ProgVar, RoleColumn)));
    EXPECT_EQ(Thread(0).Flag, SensorTermo | SensorConverting);  // bit 0x04 cleared after the hand-over
    // A cycle reads the finished conversion first and then starts the next one, so two cycles give
    // two conversions but a single reading.
    EXPECT_EQ(bus->Conversions(s0), 2);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Порт COM3 открыт"});
}

// A DS18B20 reports 85 degrees after power-on, before it has converted anything, so a reading of
// 85 is suspect. It is counted in Count85Err and leaves both the last good value and the error
// flag alone.
TEST_F(AcqFixture, ASingle85ReadingIsIgnoredAndTheNextGoodOneResetsTheCount) {
    const int s0 = AddSensor(Model::DS18B20, RoleColumn, 25.0);
    Start();
    Cycle(2);
    // A conversion started in one cycle is read in the next.
    bus->SetTemperature(s0, 85.0);
    // The first of these cycles still reads the 25.0 conversion started earlier and starts one at
    // 85.0; the second reads that one. This is why two cycles give a count of 1, not 2.
    Cycle(2);
    EXPECT_EQ(Thread(0).Count85Err, 1);
    EXPECT_EQ(Thread(0).Termo, 250);
    EXPECT_FALSE(Thread(0).Flag & (SensorError | SensorUpdated));
    EXPECT_EQ(Main(0).Termo, 250);
    // The same delay applies on the way back: one more 85 is read before 26.0 arrives, and the
    // good reading then takes the count to 0.
    bus->SetTemperature(s0, 26.0);
    Cycle(2);
    EXPECT_EQ(Thread(0).Count85Err, 0);
    EXPECT_EQ(Main(0).Termo, 260);
}

// In sequential mode a sensor is read less often, so fewer failures are allowed before it is given
// up. The expected numbers match a division rounded up: with 3 sensors 8/3 gives 3 and 60/3 gives
// 20; with 6 sensors 8/6 gives 2 and 60/6 gives 10.
TEST(LimitsFor, SequentialPollingDividesTheLimitsByTheTableSizeCappedAtSix) {
    struct Case {
        uint8_t serial;
        size_t sensors;
        uint16_t err, e85;
    };
    // Sizes 6, 7 and 8 give the same limits because the divisor stops at six. An empty table keeps
    // the full 8 and 60 and must not lead to a division by zero. Simultaneous polling keeps them
    // too, with three sensors in the table.
    const Case cases[] = {
        {0, 3, 8, 60},
        {1, 3, 3, 20},
        {1, 8, 2, 10},
        {1, 6, 2, 10},
        {1, 1, 8, 60},
        {1, 0, 8, 60},
        {1, 7, 2, 10},
    };
    for (const Case& c : cases) {
        SensorWork w;
        w.Serial = c.serial;
        w.Sensor.resize(c.sensors);
        const PollLimits l = LimitsFor(w);
        EXPECT_EQ(l.CountErr, c.err) << "serial " << int(c.serial) << ", " << c.sensors << " sensors";
        EXPECT_EQ(l.Count85, c.e85) << "serial " << int(c.serial) << ", " << c.sensors << " sensors";
    }
}

// The order matters: FailCaseName uses the value as an index into its own list of names, so a new
// fault needs a name at the same position there.
enum class Fault { BadCrc,
                   Unplugged,
                   PowerOn };

// Sensor 0 fails on every poll; counts the polls until it goes into error.
struct FailCase {
    // Goes into Settings.Serial as it is: 0 polls the sensors simultaneously, 1 one after the
    // other.
    uint8_t serial;
    int sensors;
    Fault fault;
    // The number of failed polls up to and including the one that raises SensorError, which is two
    // more than the limit that applies.
    int errorAtFailure;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailCase. Without it a failure message would show the parameter as raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << (c.serial ? "sequential, " : "simultaneous, ") << c.sensors << " sensors, fault " << int(c.fault);
}

class FailingSensor : public AcqFixture, public ::testing::WithParamInterface<FailCase> {};

// Brings one sensor to a good reading, breaks it in the chosen way and counts failed polls until
// the error shows, then repairs it and waits for the error to go. The other sensors stay healthy
// and are there to set the table size, and with it the limits.
TEST_P(FailingSensor, GoesIntoErrorWhenTheCounterPassesItsLimit) {
    const FailCase c = GetParam();
    p.Settings.Serial = c.serial;
    const int bad = AddSensor(Model::DS18B20, RoleColumn);
    const uint8_t otherRoles[] = {RoleSafety1, RoleSafety2, RoleStillPot, RoleMash, RoleSensor6};
    // There are five other roles to give out, so with 8 sensors the last two get none. They are
    // not polled while the sensors window is closed, but they still count towards the table size.
    for (int i = 1; i < c.sensors; ++i) AddSensor(Model::DS18B20, i <= 5 ? otherRoles[i - 1] : uint8_t{RoleNone});
    Start();
    // Sequential polling reaches one sensor per cycle, so the warm-up grows with the table: 4
    // cycles for one sensor, 18 for eight. Without a good 250 first, the later check that the old
    // value is kept would prove nothing.
    Cycle(2 * c.sensors + 2);  // every sensor read at least once
    ASSERT_EQ(Thread(0).Termo, 250);
    switch (c.fault) {
        case Fault::BadCrc: bus->SetCrcCorrupt(bad, true); break;
        case Fault::Unplugged: bus->SetPresent(bad, false); break;
        case Fault::PowerOn: bus->SetTemperature(bad, 85.0); break;
    }
    // A reading of 85 has a counter and a limit of its own; a bad checksum and a sensor that does
    // not answer share CountErr.
    auto counter = [&] { return c.fault == Fault::PowerOn ? Thread(0).Count85Err : Thread(0).CountErr; };
    int failures = 0;
    uint16_t last = counter();
    // The bound of 1000 only keeps a broken implementation from looping forever. It is generous
    // because in sequential mode many cycles pass without sensor 0 having its turn.
    for (int cycle = 0; cycle < 1000 && !(Thread(0).Flag & SensorError); ++cycle) {
        Cycle();
        // A cycle in which neither the counter moved nor the error appeared did not poll sensor 0
        // and is not a failure. The flag is tested as well because the failure that raises the
        // error leaves the counter where it was.
        if (counter() != last || (Thread(0).Flag & SensorError)) {
            ++failures;
            // With a limit of 2 the counter goes 1, 2, 3 and the fourth failure sets the flag with
            // the counter still at 3, which gives the 4 expected for eight sensors with one
            // unplugged.
            ASSERT_EQ(counter(), (Thread(0).Flag & SensorError) ? last : last + 1);
            last = counter();
        }
    }
    EXPECT_EQ(failures, c.errorAtFailure);
    EXPECT_TRUE(Main(0).Flag & SensorError);
    // The error does not wipe the value: the last good reading stays in the main table beside the
    // flag.
    EXPECT_EQ(Main(0).Termo, 250);
    // A good reading returns it to service.
    bus->SetCrcCorrupt(bad, false);
    // All three faults are undone whichever was set, so the recovery needs no second switch on the
    // case.
    bus->SetPresent(bad, true);
    bus->SetTemperature(bad, 24.0);
    // A conversion begun under the fault may still have to be read first, and in sequential mode
    // the sensor must wait for its turn, hence three cycles per sensor at most.
    for (int cycle = 0; cycle < 3 * c.sensors && (Thread(0).Flag & SensorError); ++cycle) Cycle();
    EXPECT_FALSE(Main(0).Flag & SensorError);
    EXPECT_EQ(Main(0).CountErr, 0);  // the thread's counters stay on the thread's side
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique.
// FailCase{1, 3, BadCrc, 5} becomes Sequential3BadCrc; errorAtFailure is not part of the name, so
// two cases that differ just there would clash.
std::string FailCaseName(const ::testing::TestParamInfo<FailCase>& info) {
    static const char* const faults[] = {"BadCrc", "Unplugged", "PowerOn"};
    return std::string(info.param.serial ? "Sequential" : "Simultaneous") + std::to_string(info.param.sensors) +
           faults[static_cast<int>(info.param.fault)];
}

// Limit L: the counter climbs 1..L+1, the next failure sets the error (failure L+2).
INSTANTIATE_TEST_SUITE_P(Limits, FailingSensor,
                         ::testing::Values(FailCase{0, 1, Fault::BadCrc, 10}, FailCase{0, 2, Fault::Unplugged, 10},
                                           FailCase{0, 1, Fault::PowerOn, 62}, FailCase{1, 3, Fault::BadCrc, 5},
                                           FailCase{1, 3, Fault::PowerOn, 22}, FailCase{1, 8, Fault::Unplugged, 4},
                                           FailCase{1, 8, Fault::PowerOn, 12}),
                         FailCaseName);

// Cycle by cycle: convert s0; read s0 and convert s2; read s2. The sensor without a role costs no
// cycle of its own, though it keeps its row, so s2 is still row 2.
TEST_F(AcqFixture, SequentialPollingConvertsOneSensorPerCycleAndReadsItInTheNext) {
    p.Settings.Serial = 1;
    const int s0 = AddSensor(Model::DS18B20, RoleColumn, 20.0);
    const int s1 = AddSensor(Model::DS18B20, RoleNone, 21.0);  // not eligible: skipped
    const int s2 = AddSensor(Model::DS18B20, RoleMash, 22.0);
    Start();
    Cycle();
    EXPECT_EQ(bus->Conversions(s0), 1);
    EXPECT_EQ(bus->Conversions(s2), 0);
    Cycle();
    EXPECT_EQ(Main(0).Termo, 200);
    EXPECT_EQ(bus->Conversions(s2), 1);
    Cycle();
    EXPECT_EQ(Main(2).Termo, 220);
    EXPECT_EQ(bus->Conversions(s1), 0);
}

TEST_F(AcqFixture, ASensorWithoutRoleIsPolledOnlyWhileTheSensorsWindowIsOpen) {
    AddSensor(Model::DS18B20, RoleColumn, 25.0);
    const int free = AddSensor(Model::DS18B20, RoleNone, 31.0);
    Start();
    Cycle(3);
    EXPECT_EQ(bus->Conversions(free), 0);
    EXPECT_EQ(Main(1).Termo, kNoTermo);  // nothing read yet

    SetSensorsWindowOpen(p, *ex, true);
    Cycle(3);
    EXPECT_GT(bus->Conversions(free), 0);
    EXPECT_EQ(Main(1).Termo, 310);

    SetSensorsWindowOpen(p, *ex, false);
    // One cycle runs before the count is taken, so that the thread has seen the window close and
    // the comparison starts from a settled state.
    Cycle();
    const int conversions = bus->Conversions(free);
    // The new temperature makes a stray reading visible: it would show as 400 instead of the old
    // 310.
    bus->SetTemperature(free, 40.0);
    Cycle(3);
    EXPECT_EQ(bus->Conversions(free), conversions);
    EXPECT_EQ(Main(1).Termo, 310);
}

// Sequential polling with the sensors window open: each round of the role sensors takes one
// sensor without a role along, so that a long table does not space the role sensors' readings.
TEST_F(AcqFixture, SequentialPollingWithTheWindowOpenTakesOneSensorWithoutRoleAlongPerRound) {
    p.Settings.Serial = 1;
    const int r1 = AddSensor(Model::DS18B20, RoleSafety1);
    const int r2 = AddSensor(Model::DS18B20, RoleSafety2);
    std::vector<int> others;
    for (int i = 0; i < 4; ++i) others.push_back(AddSensor(Model::DS18B20, RoleNone));
    Start();
    SetSensorsWindowOpen(p, *ex, true);
    // With one conversion per cycle, 48 cycles make 16 rounds of r1, r2 and one other sensor. The
    // role sensors then get 16 conversions each and the four others 4 each.
    Cycle(48);
    for (int o : others) {
        EXPECT_GE(bus->Conversions(o), 2) << "each in its turn";
        // Taking all six sensors in plain turn would give each of them 8 conversions, which fails
        // this ratio and also the minimum of 12 below.
        EXPECT_GE(bus->Conversions(r1), 3 * bus->Conversions(o));
        EXPECT_GE(bus->Conversions(r2), 3 * bus->Conversions(o));
    }
    EXPECT_GE(bus->Conversions(r1), 48 / 4);
}

TEST_F(AcqFixture, NoPortChosenOpensNothingAndReportsNothing) {
    p.Settings.NumPort = 0;
    AddSensor(Model::DS18B20, RoleColumn);
    // A value other than zero is planted so that the check below proves it was overwritten and not
    // merely left at its default.
    p.ProgVar.Sensors.PortID = 77;  // left from a snapshot
    Start();
    Cycle(2);
    EXPECT_EQ(p.ProgVar.Sensors.PortID, 0);
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(bus->Trace().Opens, 0);
}

TEST_F(AcqFixture, APortThatCannotBeOpenedIsReportedAndAReopenRecovers) {
    p.Settings.NumPort = 4;  // nothing behind COM4
    AddSensor(Model::DS18B20, RoleColumn, 25.0);
    Start();
    Cycle(3);
    // Three cycles with the port closed give one message: the failure is not reported again with
    // each cycle.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].text, "Не удалось открыть порт COM4");
    EXPECT_EQ(logs[0].level, LogErr);
    EXPECT_EQ(p.ProgVar.Sensors.PortID, 0);
    EXPECT_EQ(bus->Trace().Writes, 0);

    ChoosePort(p, *ex, 3);
    Cycle();
    EXPECT_NE(p.ProgVar.Sensors.PortID, 0);
    Cycle();                             // the cycle after the open reads nothing; this one starts conversions
    EXPECT_EQ(Main(0).Termo, kNoTermo);  // nothing read yet
    Cycle();
    EXPECT_EQ(Main(0).Termo, 250);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Не удалось открыть порт COM4", "Порт COM3 открыт"}));
}

// An error count gathered on one opening of the port must not carry over to the next, where it
// would bring the sensor into error too early.
TEST_F(AcqFixture, AReopenClearsThePerPortStateOfEverySensor) {
    const int s0 = AddSensor(Model::DS18B20, RoleColumn);
    Start();
    Cycle(2);
    bus->SetPresent(s0, false);
    Cycle(3);
    // Three failures stay below the limit of 8 that applies to a single sensor, so the counter is
    // tested here without SensorError coming into play.
    ASSERT_EQ(Thread(0).CountErr, 3);
    // Choosing the port that is already in use still closes and reopens it, which is what resets
    // the state checked below.
    ChoosePort(p, *ex, 3);
    Cycle();
    EXPECT_EQ(Thread(0).CountErr, 0);
    EXPECT_EQ(Thread(0).Flag & (SensorPollFail | SensorUpdated), 0);
    EXPECT_EQ(Thread(0).Termo, 250);  // the last good reading is kept
}

// Whatever reopens the port, the sensors keep their error until they are read on it, and no
// reading taken before the reopen counts as current after it.
struct ReopenCase {
    const char* name;
    // Runs before the reopen and may do nothing. Both steps are plain function pointers, so the
    // lambdas cannot capture and get the fixture as their argument.
    void (*lose)(AcqFixture&);
    void (*reopen)(AcqFixture&);
};

void PrintTo(const ReopenCase& c, std::ostream* os) { *os << c.name; }

class Reopen : public AcqFixture, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(Reopen, KeepsErrorsAndTheOldReadingsAreNotCurrent) {
    const ReopenCase& c = GetParam();
    const int bad = AddSensor(Model::DS18B20, RoleColumn, 52.0);
    AddSensor(Model::DS18B20, RoleMash, 25.0);
    Start();
    Cycle(2);
    bus->SetPresent(bad, false);
    // In simultaneous polling each cycle is one failed poll, and the error comes with failure
    // limit + 2, so this is just enough.
    Cycle(kCountErrLimit + 2);
    ASSERT_TRUE(Main(0).Flag & SensorError);
    ASSERT_TRUE(SensorCurrent(&Main(1)));
    c.lose(*this);
    Cycle();
    // The healthy sensor must still be current here. Otherwise the later check that it is not
    // current could pass without the reopen having had any effect.
    ASSERT_TRUE(SensorCurrent(&Main(1)));
    c.reopen(*this);
    int cycles = 0;
    // A port chosen again is open after one cycle, but a lost adapter is retried only at
    // intervals, so the loop allows two of them. FreshnessCheck belongs to the main thread's side
    // and is not part of Cycle, so it is called by hand.
    do {
        Cycle();
        FreshnessCheck(p);
    } while (p.ProgVar.Sensors.PortID == 0 && ++cycles < 2 * kReopenEveryCycles);
    ASSERT_NE(p.ProgVar.Sensors.PortID, 0);
    EXPECT_TRUE(Main(0).Flag & SensorError);
    EXPECT_EQ(Main(0).Termo, 520);
    EXPECT_FALSE(SensorCurrent(&Main(1))) << "a reading from before the reopen";
    Cycle(3);  // the cycle after the open reads nothing
    EXPECT_TRUE(Main(0).Flag & SensorError) << "the absent sensor is still absent";
    EXPECT_TRUE(SensorCurrent(&Main(1)));
    // The first of the two cycles starts a conversion on the returned sensor and the second reads
    // it, which clears the error.
    bus->SetPresent(bad, true);
    Cycle(2);
    EXPECT_FALSE(Main(0).Flag & SensorError);
    EXPECT_TRUE(SensorCurrent(&Main(0)));
}

// The first case reopens by request, on the same port number. In the second the opener refuses
// while the bus is unplugged, and the thread's own retries bring the port back.
INSTANTIATE_TEST_SUITE_P(
    Port, Reopen,
    ::testing::Values(ReopenCase{"PortChosenAgain", [](AcqFixture&) {},
                                 [](AcqFixture& f) { ChoosePort(f.p, *f.ex, 3); }},
                      ReopenCase{"AdapterLostAndBack", [](AcqFixture& f) { f.bus->SetUnplugged(true); },
                                 [](AcqFixture& f) { f.bus->SetUnplugged(false); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AcqFixture, ASearchFindingTheKnownSensorsHandsNoResultOver) {
    AddSensor(Model::DS18B20, RoleColumn);
    AddSensor(Model::DS18S20, RoleNone);
    Start();
    Cycle(2);
    logs.clear();
    RequestSearch(p, *ex);
    // RunCycle without Deliver, so that the flags can be seen before the main thread's merge takes
    // them. DataReady alone means readings were handed over but no new table.
    RunCycle(a);
    EXPECT_EQ(ExchangeFlags(), DataReady);
    Deliver();
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Найдено 2  '1-Wire' устройства"}));
    EXPECT_EQ(logs[0].level, LogInfo);
    EXPECT_EQ(p.ProgVar.Sensors.Sensor.size(), 2u);
    EXPECT_FALSE(HasMissingSensors(a.Work.Sensor));
    EXPECT_FALSE(HasMissingSensors(p.ProgVar.Sensors.Sensor));
}

// A changed result is handed over as SearchReady in place of the usual DataReady, and the missing
// sensor keeps its row and role; just the flag is added.
TEST_F(AcqFixture, AnUnpluggedSensorIsMissingInBothTablesAfterASearch) {
    AddSensor(Model::DS18B20, RoleColumn);
    const int gone = AddSensor(Model::DS18B20, RoleMash);
    AddSensor(Model::DS18B20, RoleStillPot);
    Start();
    Cycle(2);
    bus->SetPresent(gone, false);
    RequestSearch(p, *ex);
    RunCycle(a);
    EXPECT_EQ(ExchangeFlags(), SearchReady);
    Deliver();
    EXPECT_EQ(LogTexts().back(), "Найдено 2  '1-Wire' устройства");
    EXPECT_TRUE(Thread(1).Flag & SensorNotFound);
    EXPECT_TRUE(Main(1).Flag & SensorNotFound);
    EXPECT_FALSE(Main(0).Flag & SensorNotFound);
    EXPECT_TRUE(HasMissingSensors(p.ProgVar.Sensors.Sensor));
    EXPECT_EQ(Main(1).Use, RoleMash);  // roles change only in the window
    // The next cycle hands readings over again.
    Cycle();
    EXPECT_TRUE(Main(1).Flag & SensorNotFound);
    EXPECT_EQ(Main(0).Termo, 250);
}

TEST_F(AcqFixture, ANewNonTemperatureDeviceIsListedButNeverPolledAndTakesNoRole) {
    AddSensor(Model::DS18B20, RoleColumn);
    Start();
    Cycle(2);
    const int dev = bus->AddDevice(Model::DS2401);
    RequestSearch(p, *ex);
    Cycle();
    EXPECT_EQ(LogTexts().back(), "Найдено 2  '1-Wire' устройства");
    ASSERT_EQ(p.ProgVar.Sensors.Sensor.size(), 2u);
    EXPECT_EQ(Main(1).ID, bus->Id(dev));
    EXPECT_EQ(Main(1).Use, RoleNone);
    EXPECT_EQ(Main(1).Flag, 0);
    ASSERT_EQ(a.Work.Sensor.size(), 2u);
    std::vector<uint8_t> pending;
    SyncPendingRoles(p.ProgVar.Sensors.Sensor, pending);
    EXPECT_EQ(CheckRoleAssignment(p.ProgVar.Sensors.Sensor, pending, 1, RoleMash), RoleCheck::NotTermoSensor);

    // An open window lets sensors without a role be polled, so this is the case in which the
    // device could be polled by mistake. Its flag word of 0 lacks SensorTermo, and it stays 0.
    SetSensorsWindowOpen(p, *ex, true);
    Cycle(3);
    EXPECT_EQ(Thread(1).Flag, 0);
    EXPECT_EQ(Main(1).Flag, 0);
}

TEST_F(AcqFixture, ADeviceFoundAgainIsNoLongerMissingInTheMainTable) {
    AddSensor(Model::DS18B20, RoleColumn);
    const int dev = AddSensor(Model::DS2401, RoleNone);  // never polled: only a search tells of it
    Start();
    SetSensorsWindowOpen(p, *ex, true);
    Cycle(2);
    bus->SetPresent(dev, false);
    RequestSearch(p, *ex);
    Cycle();
    ASSERT_TRUE(Main(1).Flag & SensorNotFound);

    bus->SetPresent(dev, true);
    RequestSearch(p, *ex);
    Cycle();
    EXPECT_FALSE(Thread(1).Flag & SensorNotFound);
    EXPECT_FALSE(Main(1).Flag & SensorNotFound);
    EXPECT_FALSE(HasMissingSensors(p.ProgVar.Sensors.Sensor)) << "delete would remove a device on the bus";
}

// With no port chosen there is nothing to wait for, so the search is answered at once with a count
// of 0. A chosen port that is merely closed between retries is treated differently: there the
// search waits.
TEST_F(AcqFixture, ASearchWithoutAnOpenPortMarksEverySensorMissing) {
    p.Settings.NumPort = 0;
    AddSensor(Model::DS18B20, RoleColumn);
    Start();
    RequestSearch(p, *ex);
    Cycle();
    EXPECT_EQ(LogTexts().back(), "Найдено 0  '1-Wire' устройств");
    EXPECT_TRUE(Main(0).Flag & SensorNotFound);
}

// Pick a port, then "Поиск датчиков": the search is for the port just picked, and runs there in
// passes like any other.
TEST_F(AcqFixture, ASearchAskedTogetherWithAPortChangeRunsOnThePortJustPicked) {
    const int s0 = AddSensor(Model::DS18B20, RoleColumn);
    auto other = std::make_shared<owsim::Bus>();
    other->AddDevice(Model::DS18B20, 0x0000000000F1);
    other->AddDevice(Model::DS18B20, 0x0000000000F2);
    buses["COM4"] = other;
    Start();
    Cycle(2);
    ChoosePort(p, *ex, 4);
    RequestSearch(p, *ex);
    RunCycle(a);
    EXPECT_EQ(other->Trace().Opens, 1);
    EXPECT_EQ(a.Work.NumPort, 4);
    EXPECT_EQ(ExchangeFlags(), SearchReady);
    // The table now holds the plant's own sensor, marked missing, and the two found on COM4. The
    // explicit codes keep those two from being taken for the sensor on COM3.
    ASSERT_EQ(a.Work.Sensor.size(), 3u);
    EXPECT_EQ(Thread(0).ID, bus->Id(s0));
    EXPECT_TRUE(Thread(0).Flag & SensorNotFound) << "not on the port just picked";
    Deliver();
    EXPECT_EQ(LogTexts().back(), "Найдено 2  '1-Wire' устройства");
}

// The sensors window tries another port, searches there, and is cancelled: the plant's own
// sensors, read again on their port, are no longer taken for missing.
TEST_F(AcqFixture, SensorsMarkedMissingByASearchElsewhereAreFoundAgainByTheirNextReading) {
    AddSensor(Model::DS18B20, RoleColumn);
    auto other = std::make_shared<owsim::Bus>();
    other->AddDevice(Model::DS18B20, 0x0000000000F1);  // a code of its own
    buses["COM4"] = other;
    Start();
    SetSensorsWindowOpen(p, *ex, true);
    Cycle(2);
    ChoosePort(p, *ex, 4);
    Cycle();
    RequestSearch(p, *ex);
    Cycle();
    ASSERT_TRUE(Main(0).Flag & SensorNotFound);
    RevertSensorTable(p, *ex);
    SetSensorsWindowOpen(p, *ex, false);
    Cycle(3);  // reopen, convert, read
    EXPECT_EQ(Main(0).Termo, 250);
    EXPECT_FALSE(Thread(0).Flag & SensorNotFound);
    EXPECT_FALSE(Main(0).Flag & SensorNotFound);
    EXPECT_FALSE(HasMissingSensors(p.ProgVar.Sensors.Sensor)) << "delete would remove a sensor on the bus";
    // The device that the search found on COM4 is gone again too: the revert restores the
    // configured list.
    EXPECT_EQ(p.ProgVar.Sensors.Sensor.size(), 1u);
}

// A search still under way on a port that the thread leaves says nothing about either bus.
TEST_F(AcqFixture, ASearchUnderWayIsDroppedWhenThePortChanges) {
    AddSensor(Model::DS18B20, RoleColumn);
    auto other = std::make_shared<owsim::Bus>();
    for (int i = 0; i < 5; ++i) other->AddDevice(Model::DS18B20, 0x0000000000F1 + i);
    owsim::Faults slow;
    slow.EchoDelayMs = 16;  // a pass takes about a second: the search spans cycles
    other->SetFaults(slow);
    buses["COM4"] = other;
    Start();
    Cycle(2);
    ChoosePort(p, *ex, 4);
    Cycle();
    RequestSearch(p, *ex);
    Cycle();
    ASSERT_TRUE(a.Search.has_value());
    logs.clear();
    RevertSensorTable(p, *ex);
    Cycle();
    EXPECT_FALSE(a.Search.has_value());
    // Cycle does not include the pause, which can also run search steps, so it is called here to
    // show that it does not revive the dropped search.
    EXPECT_FALSE(PauseBetweenCycles(a) && a.Search.has_value());
    Cycle(2);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Поиск датчиков прерван: выбран другой порт", "Порт COM3 открыт"}))
        << "said once, and no count message for a dropped search";
    EXPECT_EQ(p.ProgVar.Sensors.Sensor.size(), 1u);
    EXPECT_FALSE(Main(0).Flag & SensorNotFound);
    EXPECT_EQ(Main(0).Termo, 250);
}

TEST_F(AcqFixture, ASearchAskedForDuringThePauseStartsThereWithoutWaitingForTheHandOver) {
    AddSensor(Model::DS18B20, RoleColumn);
    Start();
    Cycle(2);
    const int added = bus->AddDevice(Model::DS2401);
    int steps = 0;
    a.Sleep = [&](int) {
        if (++steps == 3) RequestSearch(p, *ex);
    };
    // The request is placed in the third step, and the pause itself carries the search out. It
    // still returns true, since true means that the thread goes on.
    EXPECT_TRUE(PauseBetweenCycles(a));
    EXPECT_FALSE(ExchangeFlags() & ReqSearch);
    Deliver();  // before any further cycle
    EXPECT_EQ(LogTexts().back(), "Найдено 2  '1-Wire' устройства");
    ASSERT_EQ(p.ProgVar.Sensors.Sensor.size(), 2u);
    EXPECT_EQ(Main(1).ID, bus->Id(added));
}

// A search asked while the configured port is closed between its retries is not answered
// "Найдено 0": it waits for the port and runs once the port opens.
TEST_F(AcqFixture, ASearchAskedWhileThePortIsBetweenRetriesWaitsForIt) {
    AddSensor(Model::DS18B20, RoleColumn);
    bus->SetOpenFails(true);
    Start();
    Cycle();
    RequestSearch(p, *ex);
    Cycle();
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Не удалось открыть порт COM3",
                                                    "Поиск датчиков начнётся, когда откроется порт COM3"}));
    EXPECT_FALSE(HasMissingSensors(p.ProgVar.Sensors.Sensor));
    RequestSearch(p, *ex);  // asked again: said once
    bus->SetOpenFails(false);
    // The port is retried only every kReopenEveryCycles cycles, so the wait covers one full
    // interval. The list below shows the waiting search then runs without being asked for again.
    Cycle(kReopenEveryCycles + 1);
    EXPECT_NE(p.ProgVar.Sensors.PortID, 0);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Не удалось открыть порт COM3",
                                                    "Поиск датчиков начнётся, когда откроется порт COM3",
                                                    "Порт COM3 открыт", "Найдено 1  '1-Wire' устройство"}));
    EXPECT_FALSE(HasMissingSensors(p.ProgVar.Sensors.Sensor));
}

// How a search that the bus cuts short ends: a bus error is said so and tried once more; a
// pulled adapter drops it. Neither hands a partial list over (it would mark present sensors
// missing).
struct SearchFault {
    const char* name;
    std::function<void(owsim::Bus&)> atThirdPass;  // the fault, as the third pass starts
    bool once;                                     // gone again at the next write
    std::vector<std::string> logs;                 // after "Начат поиск..."
};
void PrintTo(const SearchFault& c, std::ostream* os) { *os << c.name; }

class SearchCutShort : public AcqFixture, public ::testing::WithParamInterface<SearchFault> {};

TEST_P(SearchCutShort, SaysHowItEndedAndMarksNothingMissing) {
    const SearchFault& c = GetParam();
    for (int i = 0; i < 5; ++i) AddSensor(Model::DS18B20, i < 2 ? RoleSafety1 + i : RoleNone);
    Start();
    Cycle(2);
    int passes = 0;
    bool undo = false;
    // The hook runs before the write is forwarded, so a fault set here already hits that write.
    // The undo comes first, at the next write, which limits a one-time fault to exactly one write.
    onWrite = [&](const uint8_t* d, int n) {
        if (undo) {
            undo = false;
            bus->SetFaults({});
        }
        // Passes keep counting through the second attempt, so the fault is set once, at the third
        // pass overall. Two passes were complete by then, hence "найдено 2" in the messages.
        if (!IsSearchPassStart(d, n) || ++passes != 3) return;
        c.atThirdPass(*bus);
        undo = c.once;
    };
    logs.clear();
    RequestSearch(p, *ex);
    Cycle(6);
    EXPECT_EQ(LogTexts(), c.logs);
    EXPECT_FALSE(a.Search.has_value());
    EXPECT_FALSE(HasMissingSensors(a.Work.Sensor));
    EXPECT_FALSE(HasMissingSensors(p.ProgVar.Sensors.Sensor));
}

const SearchFault kSearchFaults[] = {
    {"OneLateEcho",
     [](owsim::Bus& b) {
         owsim::Faults f;
         // Long enough for the exchange to fail, whereas the 16 ms used in another test merely
         // slow the search down. As one write alone is hit, the second attempt finds all five.
         f.EchoDelayMs = 60;
         b.SetFaults(f);
     },
     true,
     {"Поиск прерван ошибкой обмена: найдено 2", "Поиск датчиков начат повторно", "Найдено 5  '1-Wire' устройств"}},
    {"DeadReceiveLine",
     [](owsim::Bus& b) {
         owsim::Faults f;
         // This fault stays, so the second attempt fails at its start with 0 found, and there is
         // no third.
         f.DeadReceive = true;
         b.SetFaults(f);
     },
     false,
     {"Поиск прерван ошибкой обмена: найдено 2", "Поиск датчиков начат повторно",
      "Поиск прерван ошибкой обмена: найдено 0"}},
    {"BusShorted",
     [](owsim::Bus& b) {
         owsim::Faults f;
         // A shorted bus is reported as an exchange error and not as an empty bus, which would
         // mark every sensor missing.
         f.HeldLow = true;
         b.SetFaults(f);
     },
     false,
     {"Поиск прерван ошибкой обмена: найдено 2", "Поиск датчиков начат повторно",
      "Поиск прерван ошибкой обмена: найдено 0"}},
    {"AdapterPulled", [](owsim::Bus& b) { b.SetUnplugged(true); }, false, {"Потеряна связь с портом COM3", "Поиск датчиков прерван: потеряна связь с портом COM3"}},
};

INSTANTIATE_TEST_SUITE_P(Search, SearchCutShort, ::testing::ValuesIn(kSearchFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AcqFixture, ApplyTakesTheRolesAndDropsRemovedSensorsFromTheThreadTable) {
    AddSensor(Model::DS18B20, RoleColumn);
    AddSensor(Model::DS18B20, RoleStillPot);
    const int s2 = AddSensor(Model::DS18B20, RoleMash);
    Start();
    Cycle(2);
    // Sets the mark by hand in the main table, in place of a search that finds the sensor absent.
    Main(1).Flag |= SensorNotFound;
    std::vector<uint8_t> pending;
    SyncPendingRoles(p.ProgVar.Sensors.Sensor, pending);
    RemoveMissingSensors(p, pending);
    // Row 1 is now the former row 2, since the removal closed the gap. The pending roles are
    // passed to the removal so that they stay in step with the rows.
    ASSERT_TRUE(AssignRole(p.ProgVar.Sensors.Sensor, pending, 1, RoleSensor6));
    ApplySensorTable(p, *ex, pending, 3, false);
    Cycle();
    ASSERT_EQ(a.Work.Sensor.size(), 2u);
    EXPECT_EQ(Thread(1).ID, bus->Id(s2));
    EXPECT_EQ(Thread(1).Use, RoleSensor6);
    EXPECT_EQ(Main(1).Use, RoleSensor6);
    EXPECT_EQ(p.Settings.Sensors.size(), 2u);
}

TEST_F(AcqFixture, ApplyAndSearchInTheSameCycleKeepTheAppliedRolesAndTheNewDevice) {
    const int s0 = AddSensor(Model::DS18B20, RoleColumn);
    Start();
    Cycle(2);
    const int added = bus->AddDevice(Model::DS18B20);
    std::vector<uint8_t> pending;
    SyncPendingRoles(p.ProgVar.Sensors.Sensor, pending);
    ASSERT_TRUE(AssignRole(p.ProgVar.Sensors.Sensor, pending, 0, RoleMash));
    // Both requests wait in the exchange for the same cycle. The search result must be merged into
    // the table with the applied roles, or the old role would come back.
    RequestSearch(p, *ex);
    ApplySensorTable(p, *ex, pending, 3, false);
    Cycle();
    ASSERT_EQ(a.Work.Sensor.size(), 2u);
    EXPECT_EQ(Thread(0).Use, RoleMash);
    EXPECT_EQ(Thread(1).ID, bus->Id(added));
    ASSERT_EQ(p.ProgVar.Sensors.Sensor.size(), 2u);
    EXPECT_EQ(Main(1).ID, bus->Id(added));
    // The role sensor is still polled under its new role.
    const int before = bus->Conversions(s0);
    bus->SetTemperature(s0, 27.0);
    Cycle(2);
    EXPECT_GT(bus->Conversions(s0), before);
    EXPECT_EQ(FindByRole(p.ProgVar, RoleMash)->Termo, 270);
}

TEST_F(AcqFixture, RevertReopensTheConfiguredPort) {
    AddSensor(Model::DS18B20, RoleColumn);
    Start();
    Cycle(2);
    ChoosePort(p, *ex, 0);
    Cycle();
    EXPECT_EQ(p.ProgVar.Sensors.PortID, 0);  // "Не выбран" closes the bus at once
    RevertSensorTable(p, *ex);
    Cycle();
    EXPECT_NE(p.ProgVar.Sensors.PortID, 0);
    // One open at start and one for the revert; choosing no port closed the bus without opening
    // anything.
    EXPECT_EQ(bus->Trace().Opens, 2);
}

TEST_F(AcqFixture, AStopDuringTheConversionWalkEndsAfterTheCurrentSensorAndClosesThePort) {
    const int s0 = AddSensor(Model::DS18B20, RoleColumn);
    const int s1 = AddSensor(Model::DS18B20, RoleMash);
    const int s2 = AddSensor(Model::DS18B20, RoleStillPot);
    Start();
    // The flag goes up before the first write is forwarded, yet s0 still gets its conversion: the
    // stop is tested between sensors and does not break off a bus operation halfway.
    onWrite = [this](const uint8_t*, int) { quit = true; };  // the first bus write of the walk
    PollOnce(a);
    EXPECT_EQ(bus->Conversions(s0), 1);
    EXPECT_EQ(bus->Conversions(s1), 0);
    EXPECT_EQ(bus->Conversions(s2), 0);
    // What was gathered before the stop is still handed over; the pause that follows sees the
    // flag, sleeps not once and closes the port.
    HandOver(a);
    EXPECT_EQ(ExchangeFlags(), DataReady);
    const int closes = bus->Trace().Closes;
    EXPECT_FALSE(PauseBetweenCycles(a));
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(bus->Trace().Closes, closes + 1);
    EXPECT_EQ(a.Work.PortID, 0);
    EXPECT_EQ(OW_CheckPort(a.OWire, OW_BUS_SLOT), OW_BUS_SLOT);
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
}

TEST_F(AcqFixture, AStopDuringTheReadWalkEndsAfterTheCurrentSensorAndStartsNoConversion) {
    AddSensor(Model::DS18B20, RoleColumn, 20.0);
    AddSensor(Model::DS18B20, RoleMash, 21.0);
    const int s2 = AddSensor(Model::DS18B20, RoleStillPot, 22.0);
    Start();
    Cycle();
    // Set after a complete first cycle, so the next write belongs to the read walk. Sensor 0 is
    // read to the end, sensor 1 is not reached, and s2 keeps its one conversion from the first
    // cycle.
    onWrite = [this](const uint8_t*, int) { quit = true; };
    PollOnce(a);
    EXPECT_EQ(Thread(0).Termo, 200);
    EXPECT_EQ(Thread(1).Termo, kNoTermo);  // nothing read yet
    EXPECT_EQ(bus->Conversions(s2), 1);
}

TEST_F(AcqFixture, AStopDuringASearchEndsItAfterThePassUnderWayAndMergesNothing) {
    AddSensor(Model::DS18B20, RoleColumn);
    AddSensor(Model::DS18B20, RoleMash);
    AddSensor(Model::DS18B20, RoleStillPot);
    Start();
    Cycle(2);
    RequestSearch(p, *ex);
    int passes = 0;
    onWrite = [&](const uint8_t* d, int n) {
        // The pass under way is finished, but no second one begins, so passes ends at 1 although
        // three devices are on the bus.
        if (IsSearchPassStart(d, n) && ++passes == 1) quit = true;
    };
    RunCycle(a);
    EXPECT_EQ(passes, 1);
    // A search cut short says nothing about the bus: no count, nobody marked missing.
    EXPECT_FALSE(HasMissingSensors(a.Work.Sensor));
    EXPECT_EQ(ExchangeFlags(), DataReady);
    logs.clear();
    Deliver();
    EXPECT_TRUE(logs.empty());
    EXPECT_FALSE(PauseBetweenCycles(a));
}

TEST_F(AcqFixture, ThePauseTestsTheQuitFlagBeforeEachOfItsEighteenSteps) {
    Start();
    std::vector<int> steps;
    a.Sleep = [&](int ms) {
        steps.push_back(ms);
        // Raised inside the fifth sleep, the flag is seen before the sixth, so exactly five steps
        // are recorded.
        if (steps.size() == 5) quit = true;
    };
    EXPECT_FALSE(PauseBetweenCycles(a));
    EXPECT_EQ(steps, std::vector<int>(5, kPauseStepMs));

    quit = false;
    steps.clear();
    a.Sleep = [&](int ms) { steps.push_back(ms); };
    // With the flag down the pause runs through all its equal steps and returns true. Splitting it
    // this way bounds the delay of a stop to about one step.
    EXPECT_TRUE(PauseBetweenCycles(a));
    EXPECT_EQ(steps, std::vector<int>(kPauseSteps, kPauseStepMs));
}

}  // namespace
