// Scenario files for the simulator: the devices of a bus, their temperatures over time
// (straight lines between the points given), and faults switched on and off at given times.
// The format is described in docs/onewire.md.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "OwSim.h"

namespace owsim {

class Scenario {
public:
    struct Device {
        std::string Name;
        Model Type = Model::DS18B20;
        uint64_t Serial = 0;                            // 0: automatic
        std::vector<std::pair<double, double>> Points;  // (seconds, celsius), by time
    };
    struct Event {
        enum Kind { Vanish,
                    Return,
                    NoPresence,
                    DeadReceive,
                    HeldLow,
                    Stray,
                    EchoDelay,
                    Crc,
                    Unplug,
                    Plug };
        double Time = 0;
        Kind What = Vanish;
        int Device = -1;  // Vanish, Return, Crc
        int Value = 0;    // on/off, stray count, delay in ms
        int Line = 0;
    };

    // False with a message naming the line for a malformed text.
    bool Parse(const std::string& text, std::string& error);
    bool Load(const std::filesystem::path& file, std::string& error);

    const std::vector<Device>& Devices() const { return devices_; }
    const std::vector<Event>& Events() const { return events_; }

    // Puts the devices on bus; remembers their indices there.
    void Setup(Bus& bus);
    // Brings bus to the scenario's state at t seconds: temperatures, and every event up to t
    // not applied yet, in order. Returns a description of each event applied. The adapter
    // pulled out and plugged back (the terminal itself) is the caller's: adapter(false) and
    // adapter(true); without a callback those events are ignored.
    std::vector<std::string> Apply(Bus& bus, double t, const std::function<void(bool plugged)>& adapter = {});

    double TemperatureAt(int device, double t) const;

private:
    std::vector<Device> devices_;
    std::vector<Event> events_;
    std::vector<int> busIndex_;
    size_t next_ = 0;
};

// "90", "90.5", "1:30", "1:02:03" in seconds; false for anything else.
bool ParseScenarioTime(const std::string& s, double& seconds);

}  // namespace owsim
