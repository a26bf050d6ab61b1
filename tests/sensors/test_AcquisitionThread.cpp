// The acquisition thread itself: start, hand-over, stop, and the exchange lock during a search.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "PtyServer.h"
#include "SimProcess.h"
#include "sensors/AcqFixture.h"
#include "support/TempDir.h"

using owsim::Model;
using namespace std::chrono_literals;

namespace {

// Holds the thread inside its next bus search until released.
struct SearchGate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;

    void OnWrite(const uint8_t* d, int n) {
        if (!IsSearchPassStart(d, n)) return;
        std::unique_lock<std::mutex> lk(m);
        if (entered) return;
        entered = true;
        cv.notify_all();
        cv.wait(lk, [this] { return released; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, 20s, [this] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lk(m);
        released = true;
        cv.notify_all();
    }
};

// Declared after the thread in a test, so that it lets the thread go before the thread is stopped.
struct ReleaseOnExit {
    SearchGate& gate;
    ~ReleaseOnExit() { gate.Release(); }
};

// A port that keeps count of the ports open through its opener: the thread's link is out of
// the test's reach.
class CountedPort : public ForwardingSerialPort {
public:
    CountedPort(std::unique_ptr<SerialPort> inner, std::shared_ptr<std::atomic<int>> open)
        : ForwardingSerialPort(std::move(inner)), open_(std::move(open)) {
        ++*open_;
    }
    ~CountedPort() override { Forget(); }
    void Close() override {
        Forget();
        ForwardingSerialPort::Close();
    }

private:
    void Forget() {
        if (open_) --*open_;
        open_.reset();
    }
    std::shared_ptr<std::atomic<int>> open_;
};

struct AcqThreadFixture : AcqFixture {
    TempDir dir;
    // The thread's ports: the in-process buses, or (empty) the platform's serial backend with
    // COM names mapped through dir, as in the product.
    SerialOpener threadOpener = SimOpener();
    std::shared_ptr<std::atomic<int>> openPorts = std::make_shared<std::atomic<int>>(0);

    // threadOpener, each port counted.
    SerialOpener ThreadOpener() {
        SerialOpener inner = threadOpener;
        if (!inner) {
            inner = [folder = dir.path()](const std::string& name, const SerialSettings& s) {
                return SerialOpen(name, s, folder);
            };
        }
        return [inner, open = openPorts](const std::string& name, const SerialSettings& s) -> std::unique_ptr<SerialPort> {
            std::unique_ptr<SerialPort> port = inner(name, s);
            if (!port) return nullptr;
            return std::make_unique<CountedPort>(std::move(port), open);
        };
    }

    bool StartThread(AcquisitionThread& t) {
        BuildSensorTable(p);
        FillExchangeForStart(p, *ex);
        return t.Start(ex, &poster, quit, dir.path(), ThreadOpener());
    }
    bool PortClosed() const { return *openPorts == 0; }
};

TEST_F(AcqThreadFixture, TheThreadHandsReadingsOverAndEndsOnQuit) {
    const int s0 = AddSensor(Model::DS18B20, RoleColumn, 25.0);
    AcquisitionThread t;
    ASSERT_TRUE(StartThread(t));
    EXPECT_FALSE(t.Start(ex, &poster, quit, dir.path(), ThreadOpener()));  // one thread at a time
    ASSERT_TRUE(DeliverUntil([&] { return Main(0).Termo == 250; }));
    EXPECT_NE(p.ProgVar.Sensors.PortID, 0);
    bus->SetTemperature(s0, 26.5);
    ASSERT_TRUE(DeliverUntil([&] { return Main(0).Termo == 265; }));
    EXPECT_TRUE(SensorCurrent(&Main(0)));

    quit = true;
    EXPECT_TRUE(t.Stop());
    EXPECT_FALSE(t.Running());
    EXPECT_TRUE(PortClosed());
    EXPECT_TRUE(t.Stop());  // stopping again is harmless
}

TEST_F(AcqThreadFixture, TheMainThreadGetsTheExchangeWhileASearchIsOnTheBus) {
    AddSensor(Model::DS18B20, RoleColumn, 25.0);
    SearchGate gate;
    onWrite = [&gate](const uint8_t* d, int n) { gate.OnWrite(d, n); };
    AcquisitionThread t;
    ReleaseOnExit release{gate};
    ASSERT_TRUE(StartThread(t));
    ASSERT_TRUE(DeliverUntil([&] { return Main(0).Termo == 250; }));
    bus->AddDevice(Model::DS18S20);
    RequestSearch(p, *ex);
    ASSERT_TRUE(gate.WaitEntered());

    {
        std::unique_lock<std::mutex> lk(ex->Mutex, std::try_to_lock);
        EXPECT_TRUE(lk.owns_lock());
    }
    // Every main-thread operation on the exchange goes through meanwhile.
    MergeSensorData(p, *ex);
    SetSensorsWindowOpen(p, *ex, true);
    ChoosePort(p, *ex, 3);

    gate.Release();
    ASSERT_TRUE(DeliverUntil([&] { return p.ProgVar.Sensors.Sensor.size() == 2; }));
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(LogTexts().back(), "Найдено 2  '1-Wire' устройства");
    EXPECT_EQ(Main(1).Flag, SensorTermo);
    quit = true;
    EXPECT_TRUE(t.Stop());
}

TEST_F(AcqThreadFixture, AStopDuringALongBusOperationDoesNotWaitForItAndNothingIsPostedAfter) {
    AddSensor(Model::DS18B20, RoleColumn, 25.0);
    SearchGate gate;
    onWrite = [&gate](const uint8_t* d, int n) { gate.OnWrite(d, n); };
    AcquisitionThread t;
    ReleaseOnExit release{gate};
    ASSERT_TRUE(StartThread(t));
    ASSERT_TRUE(DeliverUntil([&] { return Main(0).Termo == 250; }));
    RequestSearch(p, *ex);
    ASSERT_TRUE(gate.WaitEntered());

    std::shared_ptr<AcquisitionLink> left = t.Link();
    quit = true;
    EXPECT_FALSE(t.Stop(50ms));  // the search is still on the bus
    EXPECT_FALSE(t.Running());
    const size_t posted = poster.Size();
    std::atomic<bool> quit2{false};
    EXPECT_FALSE(t.Start(ex, &poster, quit2, dir.path(), ThreadOpener()));  // the old one still holds the bus

    gate.Release();
    ASSERT_TRUE(left->WaitEnded(20s));
    EXPECT_EQ(poster.Size(), posted);  // neither the count message nor the data event
    EXPECT_TRUE(PortClosed());
    EXPECT_TRUE(t.Start(ex, &poster, quit2, dir.path(), ThreadOpener()));
    EXPECT_TRUE(t.Stop());
}

TEST_F(AcqThreadFixture, TheThreadEndsEvenWhenTheOwnerNeverSetsQuit) {
    AddSensor(Model::DS18B20, RoleColumn, 25.0);
    {
        AcquisitionThread t;
        ASSERT_TRUE(StartThread(t));
        ASSERT_TRUE(DeliverUntil([&] { return Main(0).Termo == 250; }));
    }  // the destructor stops it
    EXPECT_TRUE(PortClosed());
}

TEST_F(AcqThreadFixture, ThroughAPseudoTerminalTheThreadReadsSearchesAndStops) {
    threadOpener = {};  // the platform's serial backend, as in the product
    p.Settings.NumPort = 5;
    AddSensor(Model::DS18B20, RoleColumn, 25.0);
    AddSensor(Model::DS18S20, RoleMash, 30.5);
    owsim::PtyServer server(bus, true);
    std::string err;
    ASSERT_TRUE(server.Start(err)) << err;
    std::filesystem::create_directories(dir / "ports");
    std::filesystem::create_symlink(server.SlavePath(), dir / "ports" / "COM5");

    AcquisitionThread t;
    ASSERT_TRUE(StartThread(t));
    ASSERT_TRUE(DeliverUntil([&] { return Main(0).Termo == 250 && Main(1).Termo == 305; }));
    // The open names the device the name led to, the link followed.
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Порт COM5 открыт (" +
                                                   std::filesystem::canonical(server.SlavePath()).string() + ")"});
    logs.clear();

    const int added = bus->AddDevice(Model::DS2401);
    RequestSearch(p, *ex);
    ASSERT_TRUE(DeliverUntil([&] { return p.ProgVar.Sensors.Sensor.size() == 3; }));
    EXPECT_EQ(Main(2).ID, bus->Id(added));
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Найдено 3  '1-Wire' устройства"}));

    quit = true;
    EXPECT_TRUE(t.Stop());
    EXPECT_TRUE(PortClosed());
    server.Stop();
}

// The adapter's port vanishes (the simulator program killed: its pseudo-terminal hangs up, as a
// pulled USB adapter's does) and comes back on the same link path: the thread notices, says so
// once, and reads again without being asked.
TEST_F(AcqThreadFixture, APortLostWithItsAdapterIsReopenedByItselfWhenTheAdapterIsBack) {
    threadOpener = {};
    p.Settings.NumPort = 1;
    p.Settings.Sensors.push_back({OW_ToID(owsim::MakeRom(kFamilyDS18B20, 0x000000000101)), RoleColumn});
    const std::string device = "sensor a DS18B20 000000000101\n";
    auto sim = std::make_unique<SimProcess>(dir, device + "at 0 a=21.5\n");
    AcquisitionThread t;
    ASSERT_TRUE(StartThread(t));
    ASSERT_TRUE(DeliverUntil([&] { return Main(0).Termo == 215; }));
    const auto ptyPath = [&] { return std::filesystem::canonical(dir / "ports" / "COM1").string(); };
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Порт COM1 открыт (" + ptyPath() + ")"});
    logs.clear();

    sim->Kill();
    const std::string lost = "Потеряна связь с портом COM1";
    ASSERT_TRUE(DeliverUntil([&] { return !logs.empty(); }));
    EXPECT_EQ(LogTexts(), std::vector<std::string>{lost});
    EXPECT_EQ(logs[0].level, LogErr);
    ASSERT_TRUE(DeliverUntil([&] { return p.ProgVar.Sensors.PortID == 0; }));

    // The link gone too (its owner removed it): the name would now fall back to /dev/ttyS0,
    // which is not this bus. Nothing is opened until the link is back.
    std::filesystem::remove(dir / "ports" / "COM1");
    std::this_thread::sleep_for(5s);
    Deliver();
    EXPECT_EQ(LogTexts(), std::vector<std::string>{lost});
    EXPECT_EQ(p.ProgVar.Sensors.PortID, 0);

    sim = std::make_unique<SimProcess>(dir, device + "at 0 a=23.0\n");
    EXPECT_TRUE(DeliverUntil([&] { return Main(0).Termo == 230 && SensorCurrent(&Main(0)); }, 10s))
        << "readings resume within 10 s";
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{lost, "Связь с портом COM1 восстановлена (" + ptyPath() + ")"}));

    quit = true;
    EXPECT_TRUE(t.Stop());
}

// A port of the in-process simulator that names a device, as a real port does.
struct NamedPort : ForwardingSerialPort {
    NamedPort(std::unique_ptr<SerialPort> inner, std::string device)
        : ForwardingSerialPort(std::move(inner)), device_(std::move(device)) {}
    std::string Device() const override { return device_; }
    std::string device_;
};

// The thread's steps on a bus link of its own whose program folder is dir: COM3 reaches the
// in-process bus of the device its name leads to (a ports/COM3 link, or the fallback).
struct NamedPorts : AcqThreadFixture {
    std::map<std::string, std::shared_ptr<owsim::Bus>> byDevice;
    std::unique_ptr<Acquisition> b;

    void StartSteps() {
        b = std::make_unique<Acquisition>(
            [this](const std::string& name, const SerialSettings&) -> std::unique_ptr<SerialPort> {
                const std::string device = SerialDevicePath(name, dir.path());
                auto it = byDevice.find(device);
                if (it == byDevice.end() || it->second->OpenFails()) return nullptr;
                return std::make_unique<NamedPort>(owsim::MakePort(it->second, portOptions), device);
            },
            dir.path());
        OW_SetFlags(b->OWire, OW_FLAG_SLEEP);
        BuildSensorTable(p);
        FillExchangeForStart(p, *ex);
        b->Link = std::make_shared<AcquisitionLink>(ex, &poster, &quit);
        b->Sleep = [](int) {};
        TakeStartTable(*b);
        OpenBusPort(*b);
    }
    void Steps(int n) {
        for (int k = 0; k < n; ++k) {
            RunCycle(*b);
            Deliver();
        }
    }
    void LinkCom3() {
        std::filesystem::create_directories(dir / "ports");
        std::filesystem::create_symlink("/dev/ttyUSB7", dir / "ports" / "COM3");
    }
    void TearDown() override {
        if (b) OW_Close(b->OWire, OW_BUS_SLOT);
        AcqThreadFixture::TearDown();
    }
};

// No ports/COM3 link at start: the name falls back to /dev/ttyS2, an idle serial port. The
// adapter's link appears later: the thread moves there by itself within a few cycles.
TEST_F(NamedPorts, APortOpenOnTheFallbackMovesToItsLinkOnceTheLinkAppears) {
    AddSensor(Model::DS18B20, RoleSafety1, 25.0);
    byDevice["/dev/ttyS2"] = std::make_shared<owsim::Bus>();  // nothing on it
    byDevice[(dir / "ports" / "COM3").string()] = bus;
    StartSteps();
    Steps(4);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Порт COM3 открыт (/dev/ttyS2)"});
    EXPECT_EQ(Main(0).Termo, kNoTermo);

    LinkCom3();
    Steps(kReopenEveryCycles + 3);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Порт COM3 открыт (/dev/ttyS2)",
                                                    "Порт COM3 открыт (" + (dir / "ports" / "COM3").string() + ")"}));
    EXPECT_EQ(Main(0).Termo, 250);
    EXPECT_EQ(bus->Trace().Opens, 1);
}

// The port closed after a failure is tried again on its link as soon as that appears, not on
// the fallback it opened first; once on the link, losing the link never sends it back there.
TEST_F(NamedPorts, ARetryLooksTheNameUpAgainAndALinkThatAppearedWins) {
    AddSensor(Model::DS18B20, RoleSafety1, 25.0);
    auto fallback = std::make_shared<owsim::Bus>();
    fallback->SetOpenFails(true);
    byDevice["/dev/ttyS2"] = fallback;
    byDevice[(dir / "ports" / "COM3").string()] = bus;
    StartSteps();
    Steps(2);
    LinkCom3();
    Steps(kReopenEveryCycles + 2);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Не удалось открыть порт COM3",
                                                    "Порт COM3 открыт (" + (dir / "ports" / "COM3").string() + ")"}));
    EXPECT_EQ(Main(0).Termo, 250);

    fallback->SetOpenFails(false);
    bus->SetUnplugged(true);
    Steps(1);
    std::filesystem::remove(dir / "ports" / "COM3");
    Steps(3 * kReopenEveryCycles);
    EXPECT_EQ(fallback->Trace().Opens, 0) << "the fallback is another port";
    EXPECT_EQ(LogTexts().back(), "Потеряна связь с портом COM3");
}

// A name that leads to the system's console is refused before it is opened, and the operator
// is told why.
TEST_F(NamedPorts, APortRefusedAsTheConsoleSaysSo) {
    AddSensor(Model::DS18B20, RoleSafety1, 25.0);
    StartSteps();
    // What the platform backend does with a console device.
    OW_SetPortOpener(b->OWire, [](const std::string&, const SerialSettings&) -> std::unique_ptr<SerialPort> {
        SerialLastRefusal = SerialRefusedConsole;
        return nullptr;
    });
    Deliver();
    logs.clear();
    OpenBusPort(*b);
    Deliver();
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Не удалось открыть порт COM3",
                                                    "Порт COM3 не открыт: /dev/ttyS2 — системная консоль"}));
    EXPECT_EQ(logs[1].level, LogErr);
}

// Through the platform's serial backend: COM200 has no link at start and its fallback,
// /dev/ttyS199, is not there. The adapter's link appears later and is taken at the next retry.
TEST_F(AcqThreadFixture, AComLinkThatAppearsAfterTheStartIsOpenedByItself) {
    threadOpener = {};
    p.Settings.NumPort = 200;
    AddSensor(Model::DS18B20, RoleColumn, 25.0);
    owsim::PtyServer server(bus, true);
    std::string err;
    ASSERT_TRUE(server.Start(err)) << err;
    AcquisitionThread t;
    ASSERT_TRUE(StartThread(t));
    ASSERT_TRUE(DeliverUntil([&] { return !logs.empty(); }));
    // The device the name led to, and why it could not be opened.
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Не удалось открыть порт COM200 (/dev/ttyS199: нет такого устройства)"});
    std::this_thread::sleep_for(2s);
    std::filesystem::create_directories(dir / "ports");
    std::filesystem::create_symlink(server.SlavePath(), dir / "ports" / "COM200");
    EXPECT_TRUE(DeliverUntil([&] { return Main(0).Termo == 250; }, 10s)) << "readings within 10 s of the link";
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Не удалось открыть порт COM200 (/dev/ttyS199: нет такого устройства)",
                                                    "Порт COM200 открыт (" +
                                                        std::filesystem::canonical(server.SlavePath()).string() + ")"}));
    quit = true;
    EXPECT_TRUE(t.Stop());
    server.Stop();
}

}  // namespace
