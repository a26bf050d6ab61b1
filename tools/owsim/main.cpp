// owsim: serves a simulated 1-Wire bus on a pseudo-terminal until killed.
//
//   owsim [--scenario FILE | --sensors N] [--link PATH] [--settings FILE] [--realtime] [--speed FACTOR]
//
// Prints the terminal's path on the first line of standard output; events of the scenario go
// to standard error as they happen.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "PtyServer.h"
#include "Scenario.h"
#include "core/ConstStruct.h"
#include "core/Settings.h"
#include "onewire/OWire_Module.h"

namespace fs = std::filesystem;

namespace {

// Set by the signal handler and handed to server.Run, so that a signal ends the serving loop and
// main still gets to remove its link.
std::atomic<bool> g_stop{false};

// Only stores the flag: stream output or file work is not allowed inside a signal handler, so the
// cleanup waits for main.
void OnSignal(int) { g_stop = true; }

// A settings file for this bus: port COM1, its temperature sensors in bus order with the roles
// 1..6 (the rest without one), everything else at its default. An existing file is kept, so
// that what the operator changed in a demo stays.
bool WriteSettingsFor(const owsim::Bus& bus, const std::string& file) {
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at this path counts as an
    // existing file and is kept.
    if (fs::exists(fs::symlink_status(file, ec))) return true;
    SettingsRec s = SettingsFromIni("");
    s.NumPort = 1;
    for (int i = 0; i < bus.DeviceCount(); ++i) {
        if (bus.ModelOf(i) == owsim::Model::DS2401) continue;
        // The role comes from the sensors stored so far, not from the bus index, so a skipped
        // DS2401 uses up no role: DS18B20, DS2401, DS18B20 get roles 1 and 2. The seventh sensor
        // finds size 6 and gets 0.
        const uint8_t role = s.Sensors.size() < 6 ? uint8_t(s.Sensors.size() + 1) : 0;
        s.Sensors.push_back({OW_ToID(bus.Rom(i)), role});
    }
    const fs::path p(file);
    // A bare file name has no parent to create. An error here is not checked by itself; it shows
    // when the stream cannot open the file.
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << SettingsToIni(s);
    // Flushing before the test makes a failed buffered write count too, as does a failed open.
    return bool(out.flush());
}

// With a null msg only the options are printed. The 2 returned becomes the exit status; failures
// after the bus is set up exit with 1.
int Usage(const char* msg) {
    if (msg) std::fprintf(stderr, "owsim: %s\n", msg);
    std::fprintf(stderr,
                 "usage: owsim [--scenario FILE | --sensors N] [--link PATH] [--settings FILE] [--realtime]\n"
                 "             [--speed FACTOR]\n"
                 "  --scenario FILE  devices, temperatures over time and faults (see docs/onewire.md)\n"
                 "  --sensors N      N DS18B20 at 20.0 C instead of a scenario (default 1)\n"
                 "  --link PATH      make PATH (e.g. <program folder>/ports/COM1) a link to the terminal\n"
                 "  --settings FILE  write FILE (e.g. <program folder>/Setting.ini), unless it exists: COM1\n"
                 "                   and the bus's temperature sensors with the roles 1..6\n"
                 "  --realtime       echo at the real character rate (86.8 us at 115200, 1.04 ms at 9600)\n"
                 "  --speed FACTOR   run the scenario clock FACTOR times faster (default 1)\n");
    return 2;
}

}  // namespace

// The order matters: the bus gets its devices first, because the settings file is made from them;
// the terminal is opened before the link, which needs its path; the path is printed once the link
// is in place.
int main(int argc, char** argv) {
    std::string scenarioFile, link, settingsFile;
    // -1 means not given, which keeps --sensors 0 (an empty bus) apart from the default of one
    // sensor and lets the clash with --scenario be seen.
    int sensors = -1;
    bool realtime = false;
    double speed = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value, so the loop does not read it as an option; null when the
        // option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--scenario") {
            const char* v = value();
            if (!v) return Usage("--scenario needs a file");
            scenarioFile = v;
        } else if (a == "--sensors") {
            const char* v = value();
            char* end = nullptr;
            // The comma stores the number first and then tests where parsing stopped: "12x" leaves
            // end at x and is refused.
            if (!v || (sensors = int(std::strtol(v, &end, 10)), *end) || sensors < 0 || sensors > 100)
                return Usage("--sensors needs a number from 0 to 100");
        } else if (a == "--link") {
            const char* v = value();
            if (!v) return Usage("--link needs a path");
            link = v;
        } else if (a == "--settings") {
            const char* v = value();
            if (!v) return Usage("--settings needs a file");
            settingsFile = v;
        } else if (a == "--realtime") {
            realtime = true;
        } else if (a == "--speed") {
            const char* v = value();
            char* end = nullptr;
            // Written as !(speed > 0) so that NaN is refused too; speed <= 0 would let it through.
            if (!v || (speed = std::strtod(v, &end), *end) || !(speed > 0))
                return Usage("--speed needs a positive number");
        } else if (a == "--help" || a == "-h") {
            return Usage(nullptr);
        } else {
            return Usage(("unknown argument " + a).c_str());
        }
    }
    if (!scenarioFile.empty() && sensors >= 0) return Usage("give --scenario or --sensors, not both");

    auto bus = std::make_shared<owsim::Bus>();
    owsim::Scenario scenario;
    if (!scenarioFile.empty()) {
        std::string err;
        if (!scenario.Load(scenarioFile, err)) {
            std::fprintf(stderr, "owsim: %s: %s\n", scenarioFile.c_str(), err.c_str());
            return 2;
        }
        scenario.Setup(*bus);
    } else {
        for (int i = 0; i < (sensors < 0 ? 1 : sensors); ++i) bus->AddDevice(owsim::Model::DS18B20);
    }

    if (!settingsFile.empty() && !WriteSettingsFor(*bus, settingsFile)) {
        std::fprintf(stderr, "owsim: cannot write %s\n", settingsFile.c_str());
        return 1;
    }

    owsim::PtyServer server(bus, realtime);
    std::string err;
    if (!server.Open(err)) {
        std::fprintf(stderr, "owsim: %s\n", err.c_str());
        return 1;
    }
    // The link follows the terminal. A pulled adapter leaves it dangling, as a link to a USB
    // adapter's device does when the adapter is pulled (never at the old terminal's path: the
    // number may go to another terminal meanwhile).
    const fs::path gone = link.empty() ? fs::path() : fs::path(link).parent_path() / ("." + fs::path(link).filename().string() + "-unplugged");
    // Points the link at target, replacing a symbolic link but never a real file or directory.
    // Without --link it succeeds and does nothing. If removing the old link fails, create_symlink
    // reports the name as taken.
    auto makeLink = [&](const fs::path& target) -> bool {
        if (link.empty()) return true;
        std::error_code ec;
        const fs::path lp(link);
        if (lp.has_parent_path()) fs::create_directories(lp.parent_path(), ec);
        const auto st = fs::symlink_status(lp, ec);
        if (fs::is_symlink(st)) {
            fs::remove(lp, ec);
        } else if (fs::exists(st)) {
            std::fprintf(stderr, "owsim: %s exists and is not a link; not replacing it\n", link.c_str());
            return false;
        }
        fs::create_symlink(target, lp, ec);
        if (ec) {
            std::fprintf(stderr, "owsim: cannot link %s: %s\n", link.c_str(), ec.message().c_str());
            return false;
        }
        return true;
    };
    // True while the link still leads to this process's terminal or to the unplugged name. A link
    // that is missing or was pointed elsewhere meanwhile gives false and is left alone.
    auto ours = [&] {
        std::error_code ec;
        const fs::path target = fs::read_symlink(link, ec);
        return !ec && (target == fs::path(server.SlavePath()) || target == gone);
    };
    if (!makeLink(server.SlavePath())) return 1;

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::printf("%s\n", server.SlavePath().c_str());
    // Standard output into a pipe is buffered, so without the flush a script waiting for the path
    // would not get it while the server runs.
    std::fflush(stdout);
    for (int i = 0; i < bus->DeviceCount(); ++i) {
        const std::string id = OW_IdText(bus->Rom(i));
        // With --sensors the scenario has no devices, and the bounds check leaves the name empty.
        const std::string name = i < int(scenario.Devices().size()) ? scenario.Devices()[size_t(i)].Name : "";
        std::fprintf(stderr, "owsim: %s %s %s\n", id.c_str(), owsim::ModelName(bus->ModelOf(i)), name.c_str());
    }

    // A steady clock keeps the scenario time from jumping when the system time is changed.
    const auto start = std::chrono::steady_clock::now();
    // Scenario time is real time since start multiplied by speed: 6 s at --speed 10 is t = 60.
    auto tick = [&] {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * speed;
        auto adapter = [&](bool plugged) {
            // Repeated events change nothing: a plug while already plugged must not go on to open
            // a terminal.
            if (plugged == server.Plugged()) return;
            if (!plugged) {
                // Done before Unplug, while SlavePath() still names the terminal that ours() has
                // to compare with.
                if (!link.empty() && ours()) makeLink(gone);
                server.Unplug();
                return;
            }
            std::string error;
            if (!server.Plug(error)) {
                std::fprintf(stderr, "owsim: %s\n", error.c_str());
                return;
            }
            // The link stands at the unplugged name here, which is why ours() accepts that target
            // as well. When Plug fails, this is not reached and the link stays dangling.
            if (!link.empty() && ours()) makeLink(server.SlavePath());
            std::fprintf(stderr, "owsim: new terminal %s\n", server.SlavePath().c_str());
        };
        // The time printed is that of this tick, so it can be somewhat later than the event's own
        // time in the scenario.
        for (const auto& what : scenario.Apply(*bus, t, adapter))
            std::fprintf(stderr, "owsim: %.1f s: %s\n", t, what.c_str());
    };
    // Brings the bus to its starting state, with any events due at 0, before Run begins.
    tick();
    server.Run(g_stop, tick);

    // Also removes the dangling link when the program ends with the adapter pulled.
    if (!link.empty() && ours()) {
        std::error_code ec;
        fs::remove(link, ec);
    }
    return 0;
}
