// The output link on its own thread against the same rules on the caller's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeHid.h"
#include "core/EventPoster.h"
#include "core/Plant.h"
#include "support/Gate.h"
#include "support/RecordingDisplay.h"
#include "usb/USB.h"
#include "support/QueuedPoster.h"

namespace {

using namespace std::chrono_literals;

const char* const kConnected = "Подключено USB устройство вывода";
const char* const kDisconnected = "Отключено USB устройство вывода";
const char* const kWriteFailed = "Ошибка передачи данных USB устройству вывода";

std::vector<uint16_t> Words(const FakeHidDevice& d) {
    std::vector<uint16_t> out;
    for (const auto& r : d.reports) out.push_back(static_cast<uint16_t>(r.at(1) | (r.at(2) << 8)));
    return out;
}

// One step of a scripted run: what changes before exchange n.
using Script = std::function<void(int n, Plant& p, FakeHidBackend& hid, std::shared_ptr<FakeHidDevice>& dev)>;

struct Seen {
    std::vector<uint16_t> words;   // of every device node, in node order
    std::vector<std::string> log;  // text and level of every message, in order
    int32_t counterPWM = 0;
};

// A plant that changes state as a column does: running in mode 4 at PWM 30, a PWM change,
// a manual valve while paused, an alarm; the device pulled, plugged back, refusing writes.
const Script kScript = [](int n, Plant& p, FakeHidBackend& hid, std::shared_ptr<FakeHidDevice>& dev) {
    auto& c = p.ProgVar.Logic.Col1;
    if (n == 0) {
        c.Status = StatusRunning;
        c.Mode = 4;
        c.PWM = 30;
    }
    if (n == 40) {
        c.PWM = 70;
        c.CounterPWM = 0;
    }
    if (n == 75) {
        c.Status = StatusPaused;
        c.ControlValves = 2;
    }
    if (n == 90) hid.Unplug(dev);
    if (n == 120) dev = hid.Replug(dev);
    if (n == 140) dev->failWrites = true;
    if (n == 260) dev->failWrites = false;
    if (n == 270) p.ProgVar.Logic.Alarm = 1;
};
constexpr int kScriptLength = 300;

Seen RunSynchronous() {
    Plant p;
    RecordingDisplay disp;
    p.display = &disp;
    FakeHidBackend hid;
    auto dev = hid.Add(kOutputVendorId, kOutputProductId, 0x0100);
    OutputLink link(hid);
    for (int n = 0; n < kScriptLength; ++n) {
        kScript(n, p, hid, dev);
        OutputExchange(p, link);
    }
    Seen s;
    for (const auto& d : hid.devices)
        for (uint16_t w : Words(*d)) s.words.push_back(w);
    for (const auto& l : disp.logLines) s.log.push_back(l.line.substr(12) + "/" + std::to_string(l.level));
    s.counterPWM = p.ProgVar.Logic.Col1.CounterPWM;
    return s;
}

Seen RunThreaded() {
    Plant p;
    FakeHidBackend hid;
    auto dev = hid.Add(kOutputVendorId, kOutputProductId, 0x0100);
    QueuedPoster posted;
    Seen s;
    {
        OutputThread link(hid, &posted);
        EXPECT_TRUE(link.Start());
        for (int n = 0; n < kScriptLength; ++n) {
            kScript(n, p, hid, dev);
            OutputExchange(p, link);
            // A fast device: it has taken the report before the next exchange is due.
            EXPECT_TRUE(link.WaitIdle(10s));
        }
        EXPECT_TRUE(link.Stop());
    }
    for (const auto& d : hid.devices)
        for (uint16_t w : Words(*d)) s.words.push_back(w);
    posted.Drain([&](const std::string& t, uint8_t level) { s.log.push_back(t + "/" + std::to_string(level)); }, {});
    s.counterPWM = p.ProgVar.Logic.Col1.CounterPWM;
    return s;
}

TEST(OutputThread, AFastDeviceGetsTheWordsAndMessagesOfTheSynchronousLink) {
    const Seen sync = RunSynchronous();
    const Seen threaded = RunThreaded();
    // The script is not empty of events: both links connected, lost, found and failed.
    ASSERT_EQ(sync.log, (std::vector<std::string>{std::string(kConnected) + "/0", std::string(kDisconnected) + "/1",
                                                  std::string(kConnected) + "/0", std::string(kWriteFailed) + "/1"}));
    ASSERT_GT(sync.words.size(), 100u);
    EXPECT_EQ(threaded.words, sync.words);
    EXPECT_EQ(threaded.log, sync.log);
    EXPECT_EQ(threaded.counterPWM, sync.counterPWM);
}

class SlowDevice : public testing::Test {
protected:
    SlowDevice() {
        dev->beforeWrite = [this] { gate.Pass(); };
    }
    ~SlowDevice() override { gate.Open(); }

    Plant p;
    FakeHidBackend hid;
    std::shared_ptr<FakeHidDevice> dev = hid.Add(kOutputVendorId, kOutputProductId, 0x0100);
    QueuedPoster posted;
    Gate gate;
};

TEST_F(SlowDevice, ExchangesGoOnWhileAWriteHangsAndTheDeviceThenGetsTheLatestWord) {
    OutputThread link(hid, &posted);
    ASSERT_TRUE(link.Start());
    auto& c = p.ProgVar.Logic.Col1;
    c.Status = StatusPaused;
    c.ControlValves = 1;
    OutputExchange(p, link);
    ASSERT_TRUE(gate.WaitArrived(1));  // the first report is stuck in the device
    // Meanwhile the main thread goes on at its pace: sixty exchanges, the state changing.
    for (int n = 0; n < 60; ++n) {
        c.ControlValves = n < 59 ? 3 : 2;
        OutputExchange(p, link);
    }
    EXPECT_EQ(c.CounterPWM, 61);  // the PWM period kept counting
    gate.Open();
    ASSERT_TRUE(link.WaitIdle(10s));
    // The stuck report, then only the newest state: nothing stale is replayed.
    EXPECT_EQ(Words(*dev), (std::vector<uint16_t>{OutColumn1 | OutValve1, OutColumn1 | OutValve2}));
    EXPECT_EQ(link.Written(), 2);
    ASSERT_TRUE(link.Stop());
    std::vector<std::string> log;
    posted.Drain([&](const std::string& t, uint8_t) { log.push_back(t); }, {});
    EXPECT_EQ(log, std::vector<std::string>{kConnected});
}

TEST_F(SlowDevice, AHangingDeviceThatFailsIsReportedByTheExchangesItMissed) {
    dev->failWrites = true;
    OutputThread link(hid, &posted);
    ASSERT_TRUE(link.Start());
    OutputExchange(p, link);
    ASSERT_TRUE(gate.WaitArrived(1));
    // 150 exchanges pass while the first write hangs; it fails, and so does the next one,
    // which stood for all of them: 151 exchanges without a report, one message.
    for (int n = 0; n < 150; ++n) OutputExchange(p, link);
    gate.Open();
    ASSERT_TRUE(link.WaitIdle(10s));
    ASSERT_TRUE(link.Stop());
    std::vector<std::string> log;
    posted.Drain([&](const std::string& t, uint8_t level) { log.push_back(t + "/" + std::to_string(level)); }, {});
    EXPECT_EQ(log, (std::vector<std::string>{std::string(kConnected) + "/0", std::string(kWriteFailed) + "/1"}));
}

TEST_F(SlowDevice, StopDoesNotWaitForAWriteThatHangsAndNothingIsPostedAfterwards) {
    auto link = std::make_unique<OutputThread>(hid, &posted);
    ASSERT_TRUE(link->Start());
    OutputExchange(p, *link);
    ASSERT_TRUE(gate.WaitArrived(1));
    posted.Drain({}, {});
    EXPECT_FALSE(link->Stop(50ms));
    link.reset();  // the owner goes; the thread keeps what it needs
    dev->failWrites = false;
    gate.Open();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(posted.Size(), 0u);
}

TEST(OutputThread, DrivesTheDeviceOfTheIndexItWasStartedWith) {
    Plant p;
    FakeHidBackend hid;
    auto first = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw0");
    auto second = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw1");
    QueuedPoster posted;
    OutputThread link(hid, &posted);
    ASSERT_TRUE(link.Start(1));
    for (int n = 0; n < 12; ++n) {
        OutputExchange(p, link);
        ASSERT_TRUE(link.WaitIdle(10s));
    }
    ASSERT_TRUE(link.Stop());
    EXPECT_TRUE(first->reports.empty());
    EXPECT_EQ(second->reports.size(), 12u);
}

}  // namespace
