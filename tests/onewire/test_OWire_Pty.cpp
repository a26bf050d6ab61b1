// The link through a real pseudo-terminal, with the simulator program on the other side,
// reached the way the product reaches it: "COM1" through <program folder>/ports/COM1.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "OwSim.h"
#include "PtyServer.h"
#include "onewire/OWire_Module.h"
#include "SimProcess.h"
#include "support/TempDir.h"

namespace {

constexpr int kSlot = OW_BUS_SLOT;

const char* kBus =
    "sensor a DS18B20 000000000101\n"
    "sensor b DS18S20 000000000202\n"
    "sensor c DS2401  000000000303\n"
    "at 0 a=25.0625 b=-10.5\n";

// The platform's serial backend, COM names mapped through the test's folder.
class PtyTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { OW_SetFlags(link, OW_FLAG_SLEEP); }
    TempDir dir;
    OWireLink link{{}, dir.path()};
};

TEST_P(PtyTest, SearchAndReadThroughTheSimulatorProgram) {
    SimProcess sim(dir, kBus, GetParam());
    ASSERT_FALSE(sim.Pty().empty());
    EXPECT_EQ(SerialDevicePath("COM1", link.ProgramDir()), (dir.path() / "ports" / "COM1").string());
    ASSERT_NE(OW_Open(link, "COM1", kSlot), 0) << "errno " << errno;

    const auto found = FindDevices(link, kSlot);
    EXPECT_EQ(OW_LastError, OW_ERR_SEARCH_END);
    std::set<std::string> ids;
    for (int64_t id : found) ids.insert(OW_IdText(OW_ToSN(id)));
    const OW_SN a = owsim::MakeRom(0x28, 0x0101), b = owsim::MakeRom(0x10, 0x0202);
    EXPECT_EQ(ids, (std::set<std::string>{OW_IdText(a), OW_IdText(b), OW_IdText(owsim::MakeRom(0x01, 0x0303))}));

    EXPECT_EQ(ReadSensor(link, a, kSlot).Outcome, ReadOutcome::PowerOn);
    ASSERT_TRUE(StartConversion(link, a, kSlot));
    ASSERT_TRUE(StartConversion(link, b, kSlot));
    const SensorReading ra = ReadSensor(link, a, kSlot), rb = ReadSensor(link, b, kSlot);
    EXPECT_EQ(ra.Outcome, ReadOutcome::Value);
    EXPECT_EQ(ra.Termo, 251);
    EXPECT_EQ(rb.Outcome, ReadOutcome::Value);
    EXPECT_EQ(rb.Termo, -105);

    // Closing and opening again finds the same terminal in the same state.
    EXPECT_TRUE(OW_Close(link, kSlot));
    ASSERT_NE(OW_Open(link, "COM1", kSlot), 0);
    EXPECT_EQ(ReadSensor(link, a, kSlot).Termo, 251);
}

INSTANTIATE_TEST_SUITE_P(Timing, PtyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "RealCharacterTiming" : "Immediate"; });

TEST(PtyServerTest, FaultsReachTheLinkThroughTheTerminal) {
    auto bus = std::make_shared<owsim::Bus>();
    const int s = bus->AddDevice(owsim::Model::DS18B20);
    owsim::PtyServer server(bus, false);
    std::string err;
    ASSERT_TRUE(server.Start(err)) << err;
    OWireLink link;
    ASSERT_NE(OW_Open(link, server.SlavePath(), kSlot), 0);
    EXPECT_TRUE(OW_Reset(link, kSlot));

    struct Case {
        const char* name;
        void (*fault)(owsim::Faults&);
        int error;
    } cases[] = {
        {"no presence", [](owsim::Faults& f) { f.NoPresence = true; }, OW_ERR_NO_PRESENCE},
        {"dead receive line", [](owsim::Faults& f) { f.DeadReceive = true; }, OW_ERR_IO},
        {"two characters back", [](owsim::Faults& f) { f.StrayChars = 1; }, OW_ERR_IO},
        {"slow adapter", [](owsim::Faults& f) { f.EchoDelayMs = 60; }, OW_ERR_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owsim::Faults f;
        c.fault(f);
        bus->SetFaults(f);
        EXPECT_FALSE(OW_Reset(link, kSlot));
        EXPECT_EQ(OW_LastError, c.error);
        bus->SetFaults({});
        std::this_thread::sleep_for(std::chrono::milliseconds(80));  // let a late echo land
        EXPECT_TRUE(OW_Reset(link, kSlot)) << "the bus works again once the fault is gone";
    }
    // A second user of the same terminal is kept off until the first lets go.
    EXPECT_EQ(OW_Open(link, server.SlavePath(), kSlot + 1), 0);
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);

    owsim::Faults f;
    f.HeldLow = true;
    bus->SetFaults(f);
    EXPECT_TRUE(FindDevices(link, kSlot).empty());
    EXPECT_EQ(OW_LastError, OW_ERR_IO);
    bus->SetFaults({});
    EXPECT_EQ(FindDevices(link, kSlot), std::vector<int64_t>{bus->Id(s)});
    OW_Close(link, kSlot);
    EXPECT_NE(OW_Open(link, server.SlavePath(), kSlot + 1), 0);
    OW_Close(link, kSlot + 1);
}

TEST(SerialNames, ComNamesMapToThePortsFolderOrTheDefaultDevice) {
    TempDir dir;
    EXPECT_EQ(SerialDevicePath("COM1", dir.path()), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath("com10", dir.path()), "/dev/ttyS9");
    EXPECT_EQ(SerialDevicePath("/dev/ttyUSB0", dir.path()), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath("COMX", dir.path()), "COMX");
    std::filesystem::create_directories(dir / "ports");
    std::filesystem::create_symlink("/dev/ttyUSB3", dir / "ports" / "COM4");
    EXPECT_EQ(SerialDevicePath("COM4", dir.path()), (dir.path() / "ports" / "COM4").string()) << "even a dangling link";
}

TEST(SerialNames, ANameFallsBackOnlyWithoutItsPortsLink) {
    TempDir dir;
    EXPECT_TRUE(SerialNameFallsBack("COM2", dir.path()));
    EXPECT_FALSE(SerialNameFallsBack("/dev/ttyUSB0", dir.path())) << "a path is used as it stands";
    std::filesystem::create_directories(dir / "ports");
    std::filesystem::create_symlink("/dev/ttyUSB3", dir / "ports" / "COM2");
    EXPECT_FALSE(SerialNameFallsBack("COM2", dir.path()));
    EXPECT_TRUE(SerialNameFallsBack("COM3", dir.path()));
}

// The console is told by the device itself, whatever path or link leads to it: here a
// pseudo-terminal stands in for it in a console list of the kernel's form.
TEST(SerialNames, TheSystemConsoleIsKnownByItsDeviceThroughAnyLink) {
    TempDir dir;
    auto bus = std::make_shared<owsim::Bus>();
    owsim::PtyServer console(bus, false), other(bus, false);
    std::string err;
    ASSERT_TRUE(console.Start(err)) << err;
    ASSERT_TRUE(other.Start(err)) << err;
    const std::string name = console.SlavePath().substr(std::string("/dev/").size());  // "pts/N"
    WriteFileBytes(dir / "active", "tty0 " + name + "\n");
    WriteFileBytes(dir / "none", "");
    std::filesystem::create_symlink(console.SlavePath(), dir / "link");
    WriteFileBytes(dir / "plain-file", "x");
    struct Case {
        std::string device, list;
        bool console;
    };
    const Case cases[] = {
        {console.SlavePath(), "active", true},
        {(dir / "link").string(), "active", true},
        {other.SlavePath(), "active", false},
        {console.SlavePath(), "none", false},
        {(dir / "plain-file").string(), "active", false},
        {(dir / "missing").string(), "active", false},
        {console.SlavePath(), "no-such-list", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialIsSystemConsole(c.device, dir / c.list), c.console) << c.device << " with " << c.list;
    console.Stop();
    other.Stop();
}

TEST(SerialNames, MissingOrUnsuitableDeviceFailsToOpen) {
    TempDir dir;
    WriteFileBytes(dir / "plain-file", "x");
    OWireLink link;
    for (const std::string& name : {(dir / "nothing-here").string(), (dir / "plain-file").string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OW_Open(link, name, kSlot), 0);
        EXPECT_EQ(OW_LastError, OW_ERR_PORT);
    }
}

}  // namespace

namespace {

// The far end of a pseudo-terminal the test writes itself: characters as an adapter would
// deliver them, on a schedule.
class FarEnd {
public:
    FarEnd() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
    }
    ~FarEnd() {
        if (writer_.joinable()) writer_.join();
        if (master_ >= 0) close(master_);
    }
    const std::string& Path() const { return path_; }
    // Sends `chunks` characters (0x55) in chunks of the given sizes, each after its delay.
    void Deliver(std::vector<std::pair<int, int>> chunks, bool hangUpAfter) {
        writer_ = std::thread([this, chunks = std::move(chunks), hangUpAfter] {
            for (const auto& [delayUs, count] : chunks) {
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                const std::vector<uint8_t> c(size_t(count), 0x55);
                if (write(master_, c.data(), c.size()) != ssize_t(c.size())) return;
            }
            if (hangUpAfter) {
                close(master_);
                master_ = -1;
            }
        });
    }

private:
    int master_ = -1;
    std::string path_;
    std::thread writer_;
};

}  // namespace

// The wait sleeps for the characters it expects before it looks: whatever way they come, it
// must end when the last is in (long before its limit), with all of them, and on a line that
// stays silent or hangs up, with what came.
TEST(SerialWait, EndsWithTheCharactersHoweverTheAdapterDeliversThem) {
    constexpr uint32_t kLimitMs = 3000;
    constexpr int kNeed = 72;
    std::vector<std::pair<int, int>> oneByOne(kNeed, {87, 1});
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> chunks;  // (delay us, characters)
        bool hangUp;
        int expect;
        bool endsAtLimit;
    } cases[] = {
        {"all at once", {{0, kNeed}}, false, kNeed, false},
        {"one by one at line speed", oneByOne, false, kNeed, false},
        {"in two packets behind a latency timer", {{16000, 62}, {16000, 10}}, false, kNeed, false},
        {"late, after the expected line time", {{40000, kNeed}}, false, kNeed, false},
        {"more than expected", {{0, kNeed + 3}}, false, kNeed + 3, false},
        {"half, then the line goes silent", {{0, kNeed / 2}}, false, kNeed / 2, true},
        {"half, then the adapter is pulled", {{0, kNeed / 2}, {100000, 0}}, true, kNeed / 2, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FarEnd far;
        ASSERT_FALSE(far.Path().empty());
        std::unique_ptr<SerialPort> port = SerialOpen(far.Path(), SerialSettings{}, {});
        ASSERT_TRUE(port);
        const uint64_t start = port->NowMs();
        far.Deliver(c.chunks, c.hangUp);
        const int n = port->WaitInput(kNeed, c.endsAtLimit ? 300 : kLimitMs, 2, start);
        const uint64_t took = port->NowMs() - start;
        // Anything still on its way lands before the count is read again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.expect > kNeed) {
            EXPECT_GE(n, kNeed);
        } else {
            EXPECT_EQ(n, c.expect);
        }
        if (c.endsAtLimit) {
            EXPECT_GE(took, 300u);
        } else {
            EXPECT_LT(took, kLimitMs / 2) << "the wait ran to its limit";
        }
        EXPECT_EQ(port->Lost(), c.hangUp);
        if (!c.hangUp) {
            EXPECT_EQ(port->InputCount(), c.expect);
        }
    }
}

// A pseudo-terminal has no low-latency mode and no latency timer: the backend asks, is
// refused, says so, and the port works as before.
TEST(SerialLatency, APortWithoutALowLatencyModeRefusesQuietlyAndStillCarriesTheBus) {
    auto bus = std::make_shared<owsim::Bus>();
    bus->AddDevice(owsim::Model::DS18B20);
    owsim::PtyServer server(bus, false);
    std::string err;
    ASSERT_TRUE(server.Start(err)) << err;
    std::unique_ptr<SerialPort> port = SerialOpen(server.SlavePath(), SerialSettings{}, {});
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->RequestLowLatency());
    EXPECT_FALSE(port->LowLatency());
    EXPECT_EQ(port->LatencyMs(), -1);
    port.reset();

    OWireLink link;
    ASSERT_NE(OW_Open(link, server.SlavePath(), kSlot), 0);
    EXPECT_EQ(OW_LastError, OW_OK);
    EXPECT_TRUE(OW_Reset(link, kSlot));
    OW_Close(link, kSlot);
}
