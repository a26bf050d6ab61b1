// The bus used from a worker thread, as the acquisition thread uses it, while the test thread
// changes the simulated plant; the per-thread error and search state; and two links in one
// process, each with its own bus.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "OwSim.h"
#include "onewire/OWire_Module.h"

namespace {

TEST(OWireThreads, WorkerReadsWhileTheTestChangesTemperatures) {
    auto bus = std::make_shared<owsim::Bus>();
    const int s = bus->AddDevice(owsim::Model::DS18B20);
    OWireLink link(owsim::MakeOpener(bus));
    OW_SetFlags(link, OW_FLAG_SLEEP);
    std::atomic<bool> done{false};
    std::atomic<int> good{0}, bad{0};
    std::thread worker([&] {
        if (OW_Open(link, "COM1", OW_BUS_SLOT) == 0) return;
        const OW_SN rom = bus->Rom(s);
        for (int i = 0; i < 200; ++i) {
            if (!StartConversion(link, rom, OW_BUS_SLOT)) continue;
            const SensorReading r = ReadSensor(link, rom, OW_BUS_SLOT);
            (r.Outcome == ReadOutcome::Value && (r.Termo == 200 || r.Termo == 300) ? good : bad)++;
        }
        OW_Close(link, OW_BUS_SLOT);
        done = true;
    });
    for (int i = 0; !done; ++i) bus->SetTemperature(s, i % 2 ? 20.0 : 30.0);
    worker.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(good, 200);
}

TEST(OWireThreads, LastErrorAndSearchStateBelongToEachThread) {
    auto bus = std::make_shared<owsim::Bus>();  // empty: every reset fails
    OWireLink link(owsim::MakeOpener(bus));
    OW_LastError = OW_OK;
    OW_SearchState.LastDiscrepancy = 17;
    int workerError = -1;
    std::thread worker([&] {
        OW_Open(link, "COM1", OW_BUS_SLOT);
        OW_SearchReset();
        OW_Reset(link, OW_BUS_SLOT);
        workerError = OW_LastError;
        OW_Close(link, OW_BUS_SLOT);
    });
    worker.join();
    EXPECT_EQ(workerError, OW_ERR_NO_PRESENCE);
    EXPECT_EQ(OW_LastError, OW_OK);
    EXPECT_EQ(OW_SearchState.LastDiscrepancy, 17);
}

// Two plants' buses, each on its own link and its own thread, both on the slot this program
// uses: each link reads its own devices, options set on one leave the other as it was, and
// closing one leaves the other open.
TEST(OWireLinks, TwoLinksOnTheSameSlotDoNotMeet) {
    struct Side {
        std::shared_ptr<owsim::Bus> bus = std::make_shared<owsim::Bus>();
        int sensor = -1;
        std::unique_ptr<OWireLink> link;
        std::atomic<int> good{0}, bad{0};
    } plants[2];
    const double celsius[2] = {21.5, 78.5};
    for (int k = 0; k < 2; ++k) {
        Side& p = plants[k];
        p.sensor = p.bus->AddDevice(owsim::Model::DS18B20, 0x100 + uint64_t(k));
        p.bus->SetTemperature(p.sensor, celsius[k]);
        p.link = std::make_unique<OWireLink>(owsim::MakeOpener(p.bus, "COM1"));
    }
    OW_SetFlags(*plants[0].link, OW_FLAG_SLEEP | OW_FLAG_LINES_LOW);
    EXPECT_EQ(OW_GetFlags(*plants[1].link), 0u) << "options are the link's own";

    std::thread workers[2];
    for (int k = 0; k < 2; ++k) {
        workers[k] = std::thread([&p = plants[k], &celsius, k] {
            if (OW_Open(*p.link, "COM1", OW_BUS_SLOT) == 0) return;
            const std::vector<int64_t> found = FindDevices(*p.link, OW_BUS_SLOT);
            if (found != std::vector<int64_t>{p.bus->Id(p.sensor)}) ++p.bad;
            for (int i = 0; i < 50; ++i) {
                const bool started = StartConversion(*p.link, p.bus->Rom(p.sensor), OW_BUS_SLOT);
                const SensorReading r = ReadSensor(*p.link, p.bus->Rom(p.sensor), OW_BUS_SLOT);
                (started && r.Outcome == ReadOutcome::Value && r.Termo == int16_t(celsius[k] * 10) ? p.good : p.bad)++;
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(plants[k].bad, 0);
        EXPECT_EQ(plants[k].good, 50);
        EXPECT_EQ(plants[k].bus->Trace().Opens, 1);
        EXPECT_EQ(plants[k].bus->Conversions(plants[k].sensor), 50);
    }
    // The lines follow each link's own options: held low on the first, high on the second.
    EXPECT_FALSE(plants[0].bus->Trace().Dtr);
    EXPECT_TRUE(plants[1].bus->Trace().Dtr);

    EXPECT_TRUE(OW_Close(*plants[0].link, OW_BUS_SLOT));
    EXPECT_EQ(plants[0].bus->Trace().Closes, 1);
    EXPECT_EQ(plants[1].bus->Trace().Closes, 0);
    EXPECT_TRUE(OW_Reset(*plants[1].link, OW_BUS_SLOT)) << "the other link's port stays open";
    EXPECT_FALSE(OW_Reset(*plants[0].link, OW_BUS_SLOT));
    EXPECT_EQ(OW_LastError, OW_ERR_PORT);

    // A link going away closes its ports, lines to their closed level as OW_Close leaves them.
    plants[1].link.reset();
    EXPECT_EQ(plants[1].bus->Trace().Closes, 1);
    EXPECT_FALSE(plants[1].bus->Trace().Dtr);
}

}  // namespace
