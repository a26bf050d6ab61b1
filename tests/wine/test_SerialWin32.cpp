// The Win32 serial backend under Wine, on the bus simulator: Wine's COMn is the simulator's
// pseudo-terminal (run_on_simulator.sh maps it), so CreateFileW on \\.\COMn, SetCommState,
// WriteFile, ClearCommError and ReadFile carry every slot to the simulated devices.
//
//   test_serial_win32.exe            the tests (SC_SIM_PORT names the simulator's port)
//   test_serial_win32.exe --hold P   opens port P, says "held", keeps it until its input ends
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include "OwSim.h"
#include "Scenario.h"
#include "onewire/OWire_Module.h"
#include "sensors/AcqFixture.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

// An unset variable gives an empty name, which the fixtures turn into a failed assertion, since a
// null pointer must not reach std::string.
std::string SimPort() {
    const char* p = std::getenv("SC_SIM_PORT");
    return p ? p : "";
}

// The devices the simulator serves, as the scenario file puts them on a bus.
struct Expected {
    // A second bus inside the test process, built from the same scenario. It is not connected to
    // the port and only supplies the ids and temperatures to compare with.
    std::shared_ptr<owsim::Bus> bus = std::make_shared<owsim::Bus>();
    owsim::Scenario scenario;
    // The devices are put on the bus before the scenario's state at time 0 is applied to them.
    // Tenths asks for the same moment.
    bool Load(std::string& err) {
        if (!scenario.Load(SIM_SCENARIO, err)) return false;
        scenario.Setup(*bus);
        scenario.Apply(*bus, 0);
        return true;
    }
    size_t Count() const { return scenario.Devices().size(); }
    OW_SN Rom(int i) const { return bus->Rom(i); }
    // A DS2401 has only a serial number and no temperature, so it is found in a search but never
    // converted or read.
    bool IsSensor(int i) const { return scenario.Devices()[size_t(i)].Type != owsim::Model::DS2401; }
    // Readings are whole tenths of a degree, rounded to the nearest: 25.46 becomes 255.
    int16_t Tenths(int i) const { return int16_t(std::lround(scenario.TemperatureAt(i, 0) * 10)); }
};

struct Win32Serial : ::testing::Test {
    std::string port = SimPort();
    Expected sim;

    void SetUp() override {
        ASSERT_FALSE(port.empty()) << "SC_SIM_PORT is not set: run through run_on_simulator.sh";
        std::string err;
        ASSERT_TRUE(sim.Load(err)) << err;
        // Reached only if the assertions above hold; a failed one ends SetUp, and the test body is
        // then skipped.
        OW_SetFlags(link, OW_FLAG_SLEEP);
    }
    void TearDown() override { OW_Close(link, OW_BUS_SLOT); }
    OWireLink link;  // the Win32 backend, as in the product
};

TEST(Win32SerialNames, ComNamesAreWin32DeviceNames) {
    const struct {
        const char* name;
        const char* device;
    } cases[] = {
        {"COM1", "\\\\.\\COM1"},
        {"com12", "\\\\.\\COM12"},
        {"COM256", "\\\\.\\COM256"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {"COMx", "COMx"},
    };
    for (const auto& c : cases) EXPECT_EQ(SerialDevicePath(c.name, {}), c.device) << c.name;
}

TEST_F(Win32Serial, PresenceSearchAndEveryReadingThroughTheComPort) {
    ASSERT_NE(OW_Open(link, port, OW_BUS_SLOT), 0);
    EXPECT_TRUE(OW_Reset(link, OW_BUS_SLOT));
    EXPECT_EQ(OW_LastError, OW_OK);

    // Sets, because the search returns devices in its own order and not in the scenario's.
    std::set<int64_t> found;
    for (int64_t id : FindDevices(link, OW_BUS_SLOT)) found.insert(id);
    // Running out of devices is the normal end of a search and is reported through the error
    // variable, so this is the success case.
    EXPECT_EQ(OW_LastError, OW_ERR_SEARCH_END);
    std::set<int64_t> expected;
    for (size_t i = 0; i < sim.Count(); ++i) expected.insert(sim.bus->Id(int(i)));
    EXPECT_EQ(found, expected);

    int sensors = 0;
    for (size_t i = 0; i < sim.Count(); ++i)
        if (sim.IsSensor(int(i))) {
            EXPECT_TRUE(StartConversion(link, sim.Rom(int(i)), OW_BUS_SLOT)) << OW_IdText(sim.Rom(int(i)));
            ++sensors;
        }
    EXPECT_EQ(sensors, 6);
    // A second pass, so that all conversions are started before the first result is fetched.
    for (size_t i = 0; i < sim.Count(); ++i) {
        if (!sim.IsSensor(int(i))) continue;
        const SensorReading r = ReadSensor(link, sim.Rom(int(i)), OW_BUS_SLOT);
        EXPECT_EQ(r.Outcome, ReadOutcome::Value) << OW_IdText(sim.Rom(int(i)));
        EXPECT_EQ(r.Termo, sim.Tenths(int(i))) << OW_IdText(sim.Rom(int(i)));
    }
    EXPECT_TRUE(OW_Close(link, OW_BUS_SLOT));
}

// The product's own path: the acquisition thread opens "COM" + NumPort and hands the six
// readings over.
struct Win32Acquisition : AcqFixture {
    std::string port = SimPort();
    Expected sim;
    TempDir dir;

    void SetUp() override {
        AcqFixture::SetUp();
        // The fixture's own SetUp comes first; the empty opener then leaves the link to the real
        // serial backend.
        OW_SetPortOpener(a.OWire, {});
        ASSERT_EQ(SerialComNumber(port) > 0, true) << "SC_SIM_PORT is not a COM name: " << port;
        std::string err;
        ASSERT_TRUE(sim.Load(err)) << err;
    }
};

TEST_F(Win32Acquisition, TheThreadReadsSixSensorsThroughTheComPort) {
    // The settings keep only the number, in one byte, so the simulator's port has to lie between
    // COM1 and COM255.
    p.Settings.NumPort = uint8_t(SerialComNumber(port));
    // Roles run from 1 in scenario order and skip devices without a temperature.
    uint8_t role = 1;
    for (size_t i = 0; i < sim.Count(); ++i)
        if (sim.IsSensor(int(i))) p.Settings.Sensors.push_back({sim.bus->Id(int(i)), role++});
    // The order matters: the sensor table is built from the settings, and the exchange is filled
    // from both before the thread starts.
    BuildSensorTable(p);
    FillExchangeForStart(p, *ex);
    AcquisitionThread t;
    ASSERT_TRUE(t.Start(ex, &poster, quit, dir.path()));
    // Sensors are matched by id, and an id the scenario does not know counts as not read. The size
    // is checked too, as an empty table would pass the loop.
    auto allRead = [&] {
        for (size_t k = 0; k < p.ProgVar.Sensors.Sensor.size(); ++k) {
            const SensorParam& s = Main(k);
            bool matched = false;
            for (size_t i = 0; i < sim.Count(); ++i)
                if (sim.bus->Id(int(i)) == s.ID) matched = s.Termo == sim.Tenths(int(i));
            if (!matched) return false;
        }
        return p.ProgVar.Sensors.Sensor.size() == 6;
    };
    EXPECT_TRUE(DeliverUntil(allRead));
    // The whole log is compared, so an error logged on the way to the readings fails the test as
    // well.
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Порт " + port + " открыт"});
    quit = true;
    EXPECT_TRUE(t.Stop());
}

TEST_F(Win32Acquisition, AMissingComPortFailsByNameAndIsLogged) {
    // No COM250 on this machine or in Wine's map.
    SetLastError(0);
    // The last error was cleared just above, so the code checked next cannot be left over from an
    // earlier call.
    EXPECT_EQ(SerialOpen("COM250", SerialSettings{}, {}), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OW_Open(a.OWire, "COM250", OW_BUS_SLOT), 0);
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);

    // The same failure through the thread: the number 250 becomes the port name, and the log gives
    // both that name and the device path.
    p.Settings.NumPort = 250;
    Start();
    Deliver();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].text, "Не удалось открыть порт COM250 (\\\\.\\COM250: нет такого порта)");
    EXPECT_EQ(logs[0].level, LogErr);
}

// Another process of this program holding the port (a second controller, the probe).
class Holder {
public:
    // Starts this same program with --hold, its input and output on pipes, and returns only after
    // it has answered or ended. If a pipe or the process cannot be made, the reply stays empty.
    explicit Holder(const std::string& port) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE outRead, outWrite, inRead;
        if (!CreatePipe(&outRead, &outWrite, &sa, 0) || !CreatePipe(&inRead, &in_, &sa, 0)) return;
        // Both pipes were made inheritable for the child's sake, but our ends must stay here. If
        // the child inherited the writing end of its own input, closing ours would never end that
        // input.
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring cmd = L"\"" + std::wstring(self) + L"\" --hold " + std::wstring(port.begin(), port.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
        // The child has its own copies by now. Ours must be closed, or the read below would wait
        // for ever if the child died without a word.
        CloseHandle(inRead);
        CloseHandle(outWrite);
        if (started_) {
            char buf[16] = {};
            DWORD n = 0;
            // Blocks until the child writes, so the port is already held when the constructor
            // returns.
            ReadFile(outRead, buf, sizeof buf - 1, &n, nullptr);
            reply_ = std::string(buf, n);
        }
        CloseHandle(outRead);
    }
    ~Holder() { Release(); }
    const std::string& Reply() const { return reply_; }
    // Ends its input: it closes the port and exits.
    bool Release() {
        // Clearing the handle and started_ makes a second call harmless: after an explicit Release
        // the destructor closes nothing twice, and the call returns false.
        if (in_) CloseHandle(in_);
        in_ = nullptr;
        if (!started_) return false;
        // True only if the child really exited within 10 s; its handles are closed here either
        // way.
        const bool ended = WaitForSingleObject(pi_.hProcess, 10000) == WAIT_OBJECT_0;
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        started_ = false;
        return ended;
    }

private:
    HANDLE in_ = nullptr;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
    std::string reply_;
};

TEST_F(Win32Serial, APortHeldByAnotherProcessDoesNotOpenUntilItIsLetGo) {
    Holder holder(port);
    // Without this reply the failed open below would prove nothing about a held port.
    ASSERT_EQ(holder.Reply(), "held\n");
    EXPECT_EQ(OW_Open(link, port, OW_BUS_SLOT), 0);
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);
    SetLastError(0);
    EXPECT_EQ(SerialOpen(port, SerialSettings{}, {}), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));  // as Windows says of a port in use

    ASSERT_TRUE(holder.Release());
    // Release has waited for the process to end, and with it its handle on the port is gone, so no
    // retry is needed.
    ASSERT_NE(OW_Open(link, port, OW_BUS_SLOT), 0);
    EXPECT_TRUE(OW_Reset(link, OW_BUS_SLOT));
}

int HoldPort(const std::string& port) {
    auto p = SerialOpen(port, SerialSettings{}, {});
    if (!p) {
        std::printf("not opened (%lu)\n", GetLastError());
        return 1;
    }
    DWORD n = 0;
    // Written directly and not through printf: output to a pipe would stay in the buffer while the
    // parent waits for it, and text mode would turn \n into \r\n.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &n, nullptr);
    char c;
    // Bytes read are thrown away; the loop ends when the parent closes its end of the pipe. Until
    // then p stays in scope and keeps the port open.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Decided before GoogleTest sees the arguments, so the child process only holds the port and
    // runs no tests.
    if (argc == 3 && std::string(argv[1]) == "--hold") return HoldPort(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
