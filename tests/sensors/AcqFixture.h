// A plant, its exchange and the acquisition steps on the in-process bus simulator.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OwSim.h"
#include "core/EventPoster.h"
#include "core/Plant.h"
#include "onewire/OWire_Module.h"
#include "sensors/Acquisition.h"
#include "sensors/HookedPort.h"
#include "sensors/Sensor.h"
#include "support/PollUntil.h"
#include "support/QueuedPoster.h"

struct AcqFixture : ::testing::Test {
    std::shared_ptr<owsim::Bus> bus = std::make_shared<owsim::Bus>();
    std::map<std::string, std::shared_ptr<owsim::Bus>> buses;  // port name -> bus
    std::shared_ptr<SensorExchange> ex = std::make_shared<SensorExchange>();
    QueuedPoster poster;
    std::atomic<bool> quit{false};
    Plant p;
    Acquisition a;
    HookedPort::Hook onWrite;  // sees every write of the bus port
    owsim::PortOptions portOptions;
    struct Logged {
        std::string text;
        uint8_t level;
    };
    std::vector<Logged> logs;
    int sleeps = 0;

    // Ports on the in-process buses by name, every write seen by onWrite.
    SerialOpener SimOpener() {
        return [this](const std::string& name, const SerialSettings&) -> std::unique_ptr<SerialPort> {
            auto it = buses.find(name);
            if (it == buses.end() || it->second->OpenFails() || it->second->Unplugged()) return nullptr;
            return std::make_unique<HookedPort>(owsim::MakePort(it->second, portOptions),
                                                [this](const uint8_t* d, int n) { if (onWrite) onWrite(d, n); });
        };
    }
    void SetUp() override {
        buses["COM3"] = bus;
        p.Settings.NumPort = 3;
        OW_SetFlags(a.OWire, OW_FLAG_SLEEP);
        OW_SetPortOpener(a.OWire, SimOpener());
    }
    void TearDown() override { OW_Close(a.OWire, OW_BUS_SLOT); }

    // A device on the bus, and in the configured list unless role < 0.
    int AddSensor(owsim::Model m, int role, double celsius = 25.0) {
        const int i = bus->AddDevice(m);
        bus->SetTemperature(i, celsius);
        if (role >= 0) p.Settings.Sensors.push_back({bus->Id(i), static_cast<uint8_t>(role)});
        return i;
    }
    // Start-up and the first two steps of the thread body.
    void Start() {
        BuildSensorTable(p);
        FillExchangeForStart(p, *ex);
        a.Link = std::make_shared<AcquisitionLink>(ex, &poster, &quit);
        a.Sleep = [this](int) { ++sleeps; };
        TakeStartTable(a);
        OpenBusPort(a);
    }
    // What the main thread does with the events: log lines and merges.
    void Deliver() {
        poster.Drain([this](const std::string& t, uint8_t l) { OnLog(t, l); }, [this] { MergeSensorData(p, *ex); });
    }
    // A log line the main thread was handed: kept in logs, or where a fixture puts it.
    virtual void OnLog(const std::string& text, uint8_t level) { logs.push_back({text, level}); }
    // The main thread's side while the acquisition runs on a thread: events delivered until pred.
    bool DeliverUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return PollUntil(pred, limit, [this] { Deliver(); });
    }
    void Cycle(int n = 1) {
        for (int k = 0; k < n; ++k) {
            RunCycle(a);
            Deliver();
        }
    }
    SensorParam& Main(size_t i) { return p.ProgVar.Sensors.Sensor.at(i); }
    SensorParam& Thread(size_t i) { return a.Work.Sensor.at(i); }
    uint8_t ExchangeFlags() {
        std::lock_guard<std::mutex> lk(ex->Mutex);
        return ex->Flags;
    }
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> out;
        for (const Logged& l : logs) out.push_back(l.text);
        return out;
    }
};
