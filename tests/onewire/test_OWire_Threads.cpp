// The bus used from a worker thread, as the acquisition thread uses it, while the test thread
// changes the simulated plant; and the per-thread error and search state.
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
    auto bus = std::make_shared<owsim::Bus>();   // empty: every reset fails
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

}  // namespace
