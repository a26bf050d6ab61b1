// One bus, whatever the platform's serial backend: a search, then rounds of a full acquisition
// (reset + MATCH ROM + CONVERT T, then reset + MATCH ROM + READ SCRATCHPAD, per sensor), timed
// and counted. The same program built for Linux and for Windows compares the two backends on
// one simulator (compare_backends.sh).
//
//   bench_port [--dir FOLDER] [--rounds N] [--no-sleep] PORT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CountingPort.h"
#include "onewire/OWire_Module.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Shared by every CountingPort the link's opener makes, through a reference. main zeroes it before
// each timed phase, so a figure holds only that phase's writes.
uint64_t g_writes = 0;

double Ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of this process (on Windows clock() is wall time, hence its own call).
double CpuMs() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    // A FILETIME counts 100 ns units in two 32-bit halves. Joined and divided by 1e4 they give
    // milliseconds: 50000 units are 5 ms.
    auto ms = [](const FILETIME& f) { return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e4; };
    return ms(kernel) + ms(user);
#else
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string port, dir;
    int rounds = 20;
    bool sleep = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--no-sleep") sleep = false;
        else port = a;
    }
    // atoi gives 0 for text that is not a number, so "--rounds abc" ends here too, and the divisor
    // n below cannot become zero through the rounds.
    if (port.empty() || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_port [--dir FOLDER] [--rounds N] [--no-sleep] PORT\n");
        return 2;
    }
    const std::filesystem::path folder = dir;
    OWireLink link(
        [folder](const std::string& name, const SerialSettings& s) -> std::unique_ptr<SerialPort> {
            auto p = SerialOpen(name, s, folder);
            // A failed open stays null instead of being wrapped, since CountingPort forwards to
            // the port it holds.
            return p ? std::make_unique<CountingPort>(std::move(p), g_writes) : nullptr;
        },
        folder);
    OW_SetFlags(link, sleep ? unsigned(OW_FLAG_SLEEP) : 0u);
    if (OW_Open(link, port, OW_BUS_SLOT) == 0) {
        std::fprintf(stderr, "bench_port: cannot open %s (%s)\n", port.c_str(), SerialDevicePath(port, folder).c_str());
        return 1;
    }

    // Drops whatever opening the port has written, so the search is counted alone.
    g_writes = 0;
    auto t0 = std::chrono::steady_clock::now();
    const std::vector<int64_t> ids = FindDevices(link, OW_BUS_SLOT);
    const double searchMs = Ms(t0);
    // Kept now because the counter is zeroed again before the acquisition rounds.
    const uint64_t searchTrips = g_writes;
    std::vector<OW_SN> sensors;
    for (int64_t id : ids)
        if (IsTermoSensor(id)) sensors.push_back(OW_ToSN(id));
    // Leaving here also keeps n above zero for the per-sensor divisions.
    if (sensors.empty()) {
        std::fprintf(stderr, "bench_port: no temperature sensor on %s\n", port.c_str());
        return 3;
    }

    int failures = 0;
    g_writes = 0;
    const double cpu0 = CpuMs();
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        // Every sensor is told to convert before the first one is read, and the loop adds no pause
        // between the two passes. Any read outcome other than Value counts as a failure, as does a
        // conversion that did not start.
        for (const OW_SN& s : sensors) failures += !StartConversion(link, s, OW_BUS_SLOT);
        for (const OW_SN& s : sensors) failures += ReadSensor(link, s, OW_BUS_SLOT).Outcome != ReadOutcome::Value;
    }
    // Sensor acquisitions in all rounds: 20 rounds of 6 sensors make 120, so 1200 writes would
    // print as 10.0 round trips per sensor.
    const double n = double(rounds) * double(sensors.size());
    const double perSensorMs = Ms(t0) / n;
    const double cpuPerSensorMs = (CpuMs() - cpu0) / n;
    std::printf("port %s (%s), %zu devices, %zu sensors, %d rounds, %s\n", port.c_str(),
                SerialDevicePath(port, folder).c_str(), ids.size(), sensors.size(), rounds, sleep ? "sleep" : "no sleep");
    std::printf("search      %8.1f ms  %6llu round trips\n", searchMs, (unsigned long long)searchTrips);
    std::printf("per sensor  %8.2f ms  %6.1f round trips  %6.2f ms processor\n", perSensorMs,
                double(g_writes) / n, cpuPerSensorMs);
    std::printf("failures    %d\n", failures);
    OW_Close(link, OW_BUS_SLOT);
    // A script can tell the endings apart: 2 for bad arguments, 1 for a port that did not open, 3
    // for no sensors or for failures in the rounds.
    return failures ? 3 : 0;
}
