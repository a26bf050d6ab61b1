// The acquisition thread itself: start, hand-over, stop, and the exchange lock during a search.
#include <chrono>
#include <condition_variable>
#include <functional>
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
    EXPECT_TRUE(logs.empty());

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
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{lost, "Связь с портом COM1 восстановлена"}));

    quit = true;
    EXPECT_TRUE(t.Stop());
}

}  // namespace
