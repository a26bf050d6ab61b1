// Network operations: CRC, decode, ROM search and sensor reads on the simulated bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "OwSim.h"
#include "onewire/OWire_Module.h"

namespace {

// Exercises the bus functions in two layers: plain tests feed fixed bytes to the CRC, decode and
// ROM text functions, and fixture tests run searches and sensor reads against a simulated bus. A
// fixture test places devices on the bus, opens the port, then calls the link functions, while
// faults, temperatures and device presence are changed directly on the shared bus object. Outcomes
// are read from the return value and from OW_LastError, which later calls overwrite, so it is
// checked right after the call it belongs to. Search progress lives in OW_SearchState, outside the
// link, so a hand-driven search begins with OW_SearchReset.
constexpr int kSlot = OW_BUS_SLOT;

TEST(Crc8, MatchesKnownRomCode) {
    const uint8_t rom[8] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
    EXPECT_EQ(OW_CRC8(rom, 7), 0xA2);
    EXPECT_EQ(OW_LastError, OW_OK);
    // Running the CRC over the data and its own CRC byte leaves zero, so a whole code can be
    // checked in one call as well as by comparing byte 8.
    EXPECT_EQ(OW_CRC8(rom, 8), 0x00);
    const uint8_t zeros[9] = {};
    EXPECT_EQ(OW_CRC8(zeros, 8), zeros[8]) << "nine zero bytes pass the scratchpad check";
    EXPECT_EQ(DecodeTermo(0x28, zeros), 0);
}

// Family 0x28 counts sixteenths of a degree: 401 is 25.0625, or 250.625 tenths, giving 251. Exact
// halves go to the even neighbour: 4 is 2.5 tenths and gives 2, 12 is 7.5 and gives 8. Family 0x10
// counts half degrees, so -21 gives -105. Its count 0x7FFF would be 163835 tenths, which does not
// fit in int16_t and is held at 32767.
TEST(DecodeTermo, RoundsTenthsToNearestEven) {
    struct Case {
        uint8_t family;
        int16_t count;
        int16_t tenths;
    } cases[] = {
        {0x28, 401, 251},
        {0x28, 4, 2},
        {0x28, 12, 8},
        {0x28, -162, -101},
        {0x28, 0x0550, 850},
        {0x10, 0x00AA, 850},
        {0x10, -21, -105},
        {0x28, 0x07D0, 1250},
        {0x28, -880, -550},
        {0x10, 0x7FFF, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.family) << " count " << c.count);
        // The count goes in low byte first, so -21 (0xFFEB) becomes EB FF. The other bytes stay
        // zero and no checksum is filled in: the decode is tested apart from the CRC check.
        uint8_t pad[9] = {uint8_t(c.count & 0xFF), uint8_t(uint16_t(c.count) >> 8)};
        EXPECT_EQ(DecodeTermo(c.family, pad), c.tenths);
    }
}

TEST(RomCode, IdTextAndIdShowTheSameBytes) {
    const uint8_t b1[8] = {0x28, 0x1B, 0x2C, 0x3D, 0x00, 0x00, 0x00, 0x7F};
    const uint8_t b2[8] = {0x10, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5B};
    OW_SN a, b;
    // The raw copy ties OW_SN to the order on the wire: family code, six serial bytes with the
    // lowest first, then the CRC.
    std::copy_n(b1, 8, reinterpret_cast<uint8_t*>(&a));
    std::copy_n(b2, 8, reinterpret_cast<uint8_t*>(&b));
    // The text shows the serial with its highest byte first, so the bytes 1B 2C 3D 00 00 00 read
    // as 0000003D2C1B.
    EXPECT_EQ(OW_IdText(a), "28-0000003D2C1B-7F");
    EXPECT_EQ(OW_IdText(b), "10-00000000000A-5B");
    // The family code sits in the lowest byte of the 64-bit id.
    EXPECT_EQ(OW_ToID(a) & 0xFF, 0x28);
    EXPECT_EQ(OW_IdText(OW_ToSN(OW_ToID(a))), "28-0000003D2C1B-7F");
    EXPECT_TRUE(IsTermoSensor(a));
    EXPECT_TRUE(IsTermoSensor(OW_ToID(b)));
    EXPECT_FALSE(IsTermoSensor(owsim::MakeRom(0x01, 5)));
}

class NetTest : public ::testing::Test {
protected:
    // A fresh bus and a fresh link with sleeping waits for each case.
    void SetUp() override {
        bus = std::make_shared<owsim::Bus>();
        // The link gets its opener from the bus, so the bus must be created first. Emplacing also
        // destroys a link left from an earlier call.
        link.emplace(owsim::MakeOpener(bus));
        OW_SetFlags(*link, OW_FLAG_SLEEP);
    }
    void TearDown() override { link.reset(); }  // closes its port
    void Open() { ASSERT_NE(OW_Open(*link, "COM1", kSlot), 0); }
    // Returned as a set because a search finds devices in the order of their code bits, not in the
    // order they were added.
    std::set<int64_t> BusIds() const {
        std::set<int64_t> ids;
        for (int i = 0; i < bus->DeviceCount(); ++i) ids.insert(bus->Id(i));
        return ids;
    }
    std::shared_ptr<owsim::Bus> bus;
    std::optional<OWireLink> link;
};

TEST_F(NetTest, EmptyBusFindsNothing) {
    Open();
    EXPECT_TRUE(FindDevices(*link, kSlot).empty());
    EXPECT_EQ(OW_LastError, OW_ERR_NO_PRESENCE);
    EXPECT_EQ(OW_GetFlags(*link), unsigned(OW_FLAG_SLEEP)) << "options put back";
}

TEST_F(NetTest, OneDeviceIsTheLastAtOnce) {
    bus->AddDevice(owsim::Model::DS18B20);
    Open();
    OW_SearchReset();
    uint8_t rom[8];
    ASSERT_TRUE(OW_SearchNext(*link, rom, kSlot));
    EXPECT_EQ(OW_ToID(*reinterpret_cast<OW_SN*>(rom)), bus->Id(0));
    // No fork was met on the way, so no branch is left to try, and the next call reports the end
    // of the search.
    EXPECT_EQ(OW_SearchState.LastDiscrepancy, 0);
    EXPECT_EQ(OW_SearchState.LastDeviceFlag, 1);
    EXPECT_FALSE(OW_SearchNext(*link, rom, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_SEARCH_END);
    EXPECT_FALSE(OW_SearchNext(*link, nullptr, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_PARAM);
}

TEST_F(NetTest, TwoDevicesDifferingFirstAtBitFive) {
    // 0x28 and 0x38 agree in bits 1-4 and differ in bit 5 (value 0x10).
    const OW_SN low = owsim::MakeRom(0x28, 0x777);
    const OW_SN high = owsim::MakeRom(0x38, 0x777);
    bus->AddDeviceRom(owsim::Model::DS18B20, high);
    bus->AddDeviceRom(owsim::Model::DS18B20, low);
    Open();
    OW_SearchReset();
    uint8_t rom[8];
    ASSERT_TRUE(OW_SearchNext(*link, rom, kSlot));
    // The search takes the 0 branch first at a fork, so 0x28 comes before 0x38 although it was
    // added last.
    EXPECT_EQ(OW_ToID(*reinterpret_cast<OW_SN*>(rom)), OW_ToID(low));
    // Bits count from 1, lowest first. After the 0 branch at bit 5 only one device still answers,
    // so 5 stays the last fork, and the next pass takes its 1 branch.
    EXPECT_EQ(OW_SearchState.LastDiscrepancy, 5);
    EXPECT_EQ(OW_SearchState.LastDeviceFlag, 0);
    ASSERT_TRUE(OW_SearchNext(*link, rom, kSlot));
    EXPECT_EQ(OW_ToID(*reinterpret_cast<OW_SN*>(rom)), OW_ToID(high));
    EXPECT_EQ(OW_SearchState.LastDeviceFlag, 1);
}

TEST_F(NetTest, TwentyDevicesAreEachFoundOnce) {
    for (int i = 0; i < 14; ++i) bus->AddDevice(owsim::Model::DS18B20, 0x1000 + uint64_t(i) * 0x10101);
    for (int i = 0; i < 4; ++i) bus->AddDevice(owsim::Model::DS18S20, 0x5000 + uint64_t(i) * 7);
    bus->AddDevice(owsim::Model::DS2401, 0x900001);
    bus->AddDevice(owsim::Model::DS2401, 0x900002);
    Open();
    const auto found = FindDevices(*link, kSlot);
    // A complete enumeration ends with this code rather than OW_OK; it tells a full list from one
    // cut short by a fault.
    EXPECT_EQ(OW_LastError, OW_ERR_SEARCH_END);
    ASSERT_EQ(found.size(), 20u);
    EXPECT_EQ(std::set<int64_t>(found.begin(), found.end()), BusIds());
    EXPECT_EQ(OW_GetFlags(*link), unsigned(OW_FLAG_SLEEP));
}

TEST_F(NetTest, InvalidCodesAreSkipped) {
    OW_SN zero{};
    OW_SN badCrc = owsim::MakeRom(0x28, 0xABCDEF);
    badCrc.CRC ^= 0x01;
    const int good = bus->AddDevice(owsim::Model::DS18B20);
    // The all-zero code has a matching CRC (zero), so a CRC check alone would let it through;
    // badCrc covers the other way to be invalid.
    bus->AddDeviceRom(owsim::Model::DS18B20, zero);
    bus->AddDeviceRom(owsim::Model::DS18B20, badCrc);
    Open();
    const auto found = FindDevices(*link, kSlot);
    EXPECT_EQ(found, std::vector<int64_t>{bus->Id(good)});
    EXPECT_EQ(OW_LastError, OW_ERR_SEARCH_END);
}

TEST_F(NetTest, ShortedDataLineEndsTheEnumeration) {
    bus->AddDevice(owsim::Model::DS18B20);
    Open();
    owsim::Faults f;
    f.HeldLow = true;
    bus->SetFaults(f);
    // Clears the counters after opening, so that the reset count below covers the enumeration
    // alone.
    bus->ResetTrace();
    EXPECT_TRUE(FindDevices(*link, kSlot).empty());
    EXPECT_EQ(OW_LastError, OW_ERR_IO);
    EXPECT_EQ(bus->Trace().CharsReset, 1u) << "recognised in the first pass";
    EXPECT_EQ(OW_GetFlags(*link), unsigned(OW_FLAG_SLEEP));
}

TEST_F(NetTest, ZeroCodeDeviceBesideOthersDoesNotLookLikeAShort) {
    // The first pass follows the 0 branches and ends at this all-zero code, as it would on a
    // shorted line. The difference is in the complement bits: once the family bits of 0x28 and
    // 0x10 have dropped the other two, this device alone answers and its complements read 1, while
    // a shorted line reads 0 throughout.
    bus->AddDeviceRom(owsim::Model::DS18B20, OW_SN{});
    const int a = bus->AddDevice(owsim::Model::DS18B20, 0x80);
    const int b = bus->AddDevice(owsim::Model::DS18S20, 0x8000);
    Open();
    const auto found = FindDevices(*link, kSlot);
    EXPECT_EQ(std::set<int64_t>(found.begin(), found.end()), (std::set<int64_t>{bus->Id(a), bus->Id(b)}));
    EXPECT_EQ(OW_LastError, OW_ERR_SEARCH_END);
}

TEST_F(NetTest, ACodeFoundAgainEndsTheSearchAsAFaultAndIsListedOnce) {
    // Two devices that part at bit five; the one taken second drops off the line after the
    // first pass (a loose contact), so the next pass can only find the first one again.
    const OW_SN low = owsim::MakeRom(0x28, 0x777);
    const OW_SN high = owsim::MakeRom(0x38, 0x777);
    const int gone = bus->AddDeviceRom(owsim::Model::DS18B20, high);
    bus->AddDeviceRom(owsim::Model::DS18B20, low);
    Open();
    // Stepping by hand instead of calling FindDevices lets the test change the bus between two
    // passes.
    OW_DeviceSearch search;
    ASSERT_TRUE(search.Step(*link, kSlot));
    bus->SetPresent(gone, false);
    while (!search.Done()) search.Step(*link, kSlot);
    EXPECT_EQ(search.Found(), std::vector<int64_t>{OW_ToID(low)});
    EXPECT_EQ(search.Error(), OW_ERR_IO) << "a search that is not advancing is a fault, not the end of the bus";
}

TEST_F(NetTest, EnumerationStopsAtItsPassBound) {
    for (int i = 0; i < OW_FIND_MAX_PASSES + 6; ++i) bus->AddDevice(owsim::Model::DS18B20);
    Open();
    const auto found = FindDevices(*link, kSlot);
    EXPECT_EQ(found.size(), size_t(OW_FIND_MAX_PASSES));
    // Reaching the bound is reported as a fault, so the caller does not take the list for the
    // whole bus.
    EXPECT_EQ(OW_LastError, OW_ERR_IO);
    EXPECT_EQ(std::set<int64_t>(found.begin(), found.end()).size(), found.size());
}

TEST_F(NetTest, ACancelEndsTheEnumerationBetweenPasses) {
    for (int i = 0; i < 4; ++i) bus->AddDevice(owsim::Model::DS18B20);
    Open();
    int asked = 0;
    // The callback is asked before each pass: it answers false twice, which lets two devices be
    // found, and true the third time, before another pass starts.
    const auto found = FindDevices(*link, kSlot, [&] { return ++asked > 2; });
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(OW_GetFlags(*link), unsigned(OW_FLAG_SLEEP)) << "options put back";
    EXPECT_EQ(FindDevices(*link, kSlot, [] { return false; }).size(), 4u);
}

TEST_F(NetTest, SearchFailuresEndThePass) {
    bus->AddDevice(owsim::Model::DS18B20);
    bus->AddDevice(owsim::Model::DS18B20);
    Open();
    owsim::Faults f;
    f.DeadReceive = true;
    bus->SetFaults(f);
    EXPECT_TRUE(FindDevices(*link, kSlot).empty());
    EXPECT_EQ(OW_LastError, OW_ERR_IO);
    OW_Close(*link, kSlot);
    EXPECT_TRUE(FindDevices(*link, kSlot).empty());
    // The receive fault is still set here, yet the closed port is what gets reported.
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
}

TEST_F(NetTest, SensorReadsPowerOnValueUntilTheFirstConversion) {
    const int b20 = bus->AddDevice(owsim::Model::DS18B20);
    const int s20 = bus->AddDevice(owsim::Model::DS18S20);
    bus->SetTemperature(b20, 25.0625);
    bus->SetTemperature(s20, -10.5);
    Open();
    // Neither sensor has converted yet, so the temperatures set above must not show.
    for (int i : {b20, s20}) {
        const SensorReading r = ReadSensor(*link, bus->Rom(i), kSlot);
        EXPECT_EQ(r.Outcome, ReadOutcome::PowerOn);
        EXPECT_EQ(r.Termo, OW_POWER_ON_TERMO);
    }
    ASSERT_TRUE(StartConversion(*link, bus->Rom(b20), kSlot));
    ASSERT_TRUE(StartConversion(*link, bus->Rom(s20), kSlot));
    SensorReading r = ReadSensor(*link, bus->Rom(b20), kSlot);
    EXPECT_EQ(r.Outcome, ReadOutcome::Value);
    EXPECT_EQ(r.Termo, 251);
    r = ReadSensor(*link, bus->Rom(s20), kSlot);
    EXPECT_EQ(r.Outcome, ReadOutcome::Value);
    EXPECT_EQ(r.Termo, -105);
    // Still one, although a conversion was also started on the other sensor: each start reaches
    // only the sensor it addresses.
    EXPECT_EQ(bus->Conversions(b20), 1);
}

TEST_F(NetTest, AMeasured85IsTakenForThePowerOnValue) {
    const int s = bus->AddDevice(owsim::Model::DS18B20);
    bus->SetTemperature(s, 85.0);
    Open();
    ASSERT_TRUE(StartConversion(*link, bus->Rom(s), kSlot));
    // 85.0 is count 0x0550, the same one the sensor holds after power-up, so the reading cannot
    // tell the two apart and a true 85.0 is not given as a value.
    EXPECT_EQ(ReadSensor(*link, bus->Rom(s), kSlot).Outcome, ReadOutcome::PowerOn);
}

TEST_F(NetTest, SensorReadFailures) {
    struct Case {
        const char* name;
        void (*arrange)(owsim::Bus&, int sensor);
    } cases[] = {
        {"scratchpad CRC corrupted", [](owsim::Bus& b, int s) { b.SetCrcCorrupt(s, true); }},
        {"sensor vanished", [](owsim::Bus& b, int s) { b.SetPresent(s, false); }},
        {"receive line dead",
         [](owsim::Bus& b, int) {
             owsim::Faults f;
             f.DeadReceive = true;
             b.SetFaults(f);
         }},
        {"stray character",
         [](owsim::Bus& b, int) {
             owsim::Faults f;
             f.StrayChars = 1;
             b.SetFaults(f);
         }},
        // Every slot reads 0: nine zero bytes pass the CRC, but no sensor sends them (its
        // reserved byte 5 is 0xFF). Taken as 0.0 C, a shorted bus would hide a hot still.
        {"data line held low",
         [](owsim::Bus& b, int) {
             owsim::Faults f;
             f.HeldLow = true;
             b.SetFaults(f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bus, so a fault from one cannot reach the next. The framework
        // also calls SetUp and TearDown around the whole test; resetting an empty link again does
        // nothing.
        SetUp();
        const int s = bus->AddDevice(owsim::Model::DS18B20);
        bus->AddDevice(owsim::Model::DS18B20);  // keeps the presence pulse when s vanishes
        Open();
        ASSERT_TRUE(StartConversion(*link, bus->Rom(s), kSlot));
        // The fault comes after a successful conversion, so the sensor no longer holds its
        // power-on value and the failure can only come from the read.
        c.arrange(*bus, s);
        EXPECT_EQ(ReadSensor(*link, bus->Rom(s), kSlot).Outcome, ReadOutcome::Failure);
        TearDown();
    }
}

TEST_F(NetTest, ReturningSensorIsPoweredUpAgain) {
    const int s = bus->AddDevice(owsim::Model::DS18B20);
    bus->SetTemperature(s, 30.0);
    Open();
    ASSERT_TRUE(StartConversion(*link, bus->Rom(s), kSlot));
    EXPECT_EQ(ReadSensor(*link, bus->Rom(s), kSlot).Termo, 300);
    bus->SetPresent(s, false);
    // The absent sensor was the only device, so nothing answers the reset and the error is a
    // missing presence pulse.
    EXPECT_FALSE(StartConversion(*link, bus->Rom(s), kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_NO_PRESENCE);
    bus->SetPresent(s, true);
    // Coming back counts as a power-up: the earlier 30.0 is gone until a new conversion is made.
    EXPECT_EQ(ReadSensor(*link, bus->Rom(s), kSlot).Outcome, ReadOutcome::PowerOn);
}

TEST_F(NetTest, NonTemperatureDeviceGivesNoReading) {
    const int id = bus->AddDevice(owsim::Model::DS2401);
    Open();
    // Addressing the device works, so the failed reading below does not come from a dead bus.
    EXPECT_TRUE(OW_MatchROM(*link, bus->Rom(id), kSlot));
    EXPECT_EQ(ReadSensor(*link, bus->Rom(id), kSlot).Outcome, ReadOutcome::Failure);
}

TEST_F(NetTest, ConvertWaitsOnThePortClock) {
    const int s = bus->AddDevice(owsim::Model::DS18B20);
    Open();
    ASSERT_TRUE(OW_MatchROM(*link, bus->Rom(s), kSlot));
    const uint64_t before = bus->NowUs();
    EXPECT_TRUE(OW_ConvertT(*link, 750, kSlot));
    // Time is taken from the bus clock in microseconds, so 750 ms is 750000. It is a lower bound
    // because sending the command takes time too.
    EXPECT_GE(bus->NowUs() - before, 750000u);
    uint8_t pad[9];
    EXPECT_FALSE(OW_ReadScratchpad(*link, nullptr, kSlot));
    EXPECT_EQ(OW_LastError, OW_ERR_PARAM);
    // A selection holds for one command only, so the sensor must be addressed again after the
    // conversion before its scratchpad can be read.
    ASSERT_TRUE(OW_MatchROM(*link, bus->Rom(s), kSlot));
    EXPECT_TRUE(OW_ReadScratchpad(*link, pad, kSlot));
    EXPECT_EQ(OW_CRC8(pad, 8), pad[8]);
}

}  // namespace
