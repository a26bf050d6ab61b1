/*
 * Turns a line-based text script into devices, temperature curves and timed events, and plays them
 * onto a bus. Parsing fills the device and event lists and sorts them by time; Setup then creates
 * the devices on a bus and remembers their indices there; Apply is called again and again with the
 * elapsed time. Temperatures are computed afresh from the time on each call, while events are used
 * up one by one through a cursor. The order is therefore parse, Setup, then Apply with times that
 * do not go back.
 */
#include "Scenario.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace owsim {

namespace {

// The whole text must be a number, so "12x" fails. Empty text needs its own test: strtod would
// stop at its start, which is also its end, and it would pass as 0.
bool ParseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
}

// Goes through the floating-point parser, so "5.0" and "1e3" are accepted, while "2.5" and "-1"
// are not.
bool ParseInt(const std::string& s, int& out) {
    double d;
    if (!ParseNumber(s, d) || d != double(int(d)) || d < 0) return false;
    out = int(d);
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

}  // namespace

// Reads seconds, minutes:seconds or hours:minutes:seconds. Each part is added to 60 times the
// total so far: "1:02:03.5" gives 1, then 62, then 3723.5. An empty part, as in "1:", fails, and
// seconds is written only on success.
bool ParseScenarioTime(const std::string& s, double& seconds) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == ':') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    if (parts.size() > 3) return false;
    double total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        double v;
        if (!ParseNumber(parts[i], v) || v < 0) return false;
        if (i + 1 < parts.size() && v != double(int(v))) return false;  // only seconds have a fraction
        // The first part has no upper limit: "90" and "90:00" are valid, "1:60" is not.
        if (i > 0 && v >= 60) return false;
        total = total * 60 + v;
    }
    seconds = total;
    return true;
}

// An unreadable file leaves the scenario loaded before untouched, as the lists are cleared only in
// Parse. Binary mode is harmless for CRLF files, because the carriage return counts as white space
// when a line is split into words.
bool Scenario::Load(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), error);
}

// Replaces the former scenario and stops at the first bad line. After a failure the lists hold
// what the lines before it gave. The bus indices are dropped too, so Setup is needed again before
// Apply.
bool Scenario::Parse(const std::string& text, std::string& error) {
    devices_.clear();
    events_.clear();
    busIndex_.clear();
    next_ = 0;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    // Returns false so that a caller can report and leave in one statement; the line number is the
    // current one, with blank and comment lines counted.
    auto fail = [&](const std::string& msg) {
        error = "line " + std::to_string(lineNo) + ": " + msg;
        return false;
    };
    // Searches only the devices read so far, so a device must be declared above the lines that
    // name it.
    auto findDevice = [&](const std::string& name) {
        for (size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i].Name == name) return int(i);
        return -1;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        if (const auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
        const auto w = Words(raw);
        if (w.empty()) continue;
        if (w[0] == "sensor" || w[0] == "device") {
            if (w.size() < 3 || w.size() > 4) return fail("expected: sensor NAME MODEL [SERIAL]");
            // Temperature words are split at their first '=', so a name containing one could not
            // be found again.
            if (w[1].find('=') != std::string::npos) return fail("a name may not contain '='");
            if (findDevice(w[1]) >= 0) return fail("device '" + w[1] + "' given twice");
            Device d;
            d.Name = w[1];
            if (!ModelFromName(w[2], d.Type)) return fail("unknown model '" + w[2] + "' (DS18B20, DS18S20, DS2401)");
            if (w.size() == 4) {
                const std::string& s = w[3];
                // Twelve digits are exactly 48 bits, the size of a ROM serial number, so the
                // conversion below cannot overflow.
                if (s.size() != 12 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return fail("serial number must be 12 hexadecimal digits");
                d.Serial = std::strtoull(s.c_str(), nullptr, 16);
                // AddDevice takes 0 as a request for an automatic serial number.
                if (d.Serial == 0) return fail("serial number 0 is not allowed");
            }
            devices_.push_back(d);
            continue;
        }
        if (w[0] != "at") return fail("unknown statement '" + w[0] + "'");
        if (w.size() < 3) return fail("expected: at TIME ...");
        double t;
        if (!ParseScenarioTime(w[1], t)) return fail("bad time '" + w[1] + "'");
        Event e;
        e.Time = t;
        e.Line = lineNo;
        const std::string& verb = w[2];
        if (verb == "unplug" || verb == "plug") {
            if (w.size() != 3) return fail("expected: at TIME " + verb);
            e.What = verb == "unplug" ? Event::Unplug : Event::Plug;
            events_.push_back(e);
        } else if (verb == "vanish" || verb == "return") {
            if (w.size() != 4) return fail("expected: at TIME " + verb + " NAME");
            e.What = verb == "vanish" ? Event::Vanish : Event::Return;
            e.Device = findDevice(w[3]);
            if (e.Device < 0) return fail("unknown device '" + w[3] + "'");
            events_.push_back(e);
        } else if (verb == "fault") {
            if (w.size() < 5) return fail("expected: at TIME fault KIND VALUE");
            const std::string& kind = w[3];
            // Leaves out unchanged and returns false for any other word.
            auto onOff = [&](const std::string& v, int& out) {
                if (v == "on") out = 1;
                else if (v == "off") out = 0;
                else return false;
                return true;
            };
            if (kind == "no-presence" || kind == "dead-rx" || kind == "held-low") {
                if (w.size() != 5 || !onOff(w[4], e.Value)) return fail("expected: on or off");
                e.What = kind == "no-presence" ? Event::NoPresence
                         : kind == "dead-rx"   ? Event::DeadReceive
                                               : Event::HeldLow;
            } else if (kind == "stray" || kind == "echo-delay") {
                if (w.size() != 5 || !ParseInt(w[4], e.Value)) return fail("expected a whole number");
                e.What = kind == "stray" ? Event::Stray : Event::EchoDelay;
            } else if (kind == "crc") {
                // This fault belongs to one device, so it takes a name and has one word more than
                // the others.
                if (w.size() != 6) return fail("expected: at TIME fault crc NAME on|off");
                e.What = Event::Crc;
                e.Device = findDevice(w[4]);
                if (e.Device < 0) return fail("unknown device '" + w[4] + "'");
                if (!onOff(w[5], e.Value)) return fail("expected: on or off");
            } else {
                return fail("unknown fault '" + kind +
                            "' (no-presence, dead-rx, held-low, stray, echo-delay, crc)");
            }
            events_.push_back(e);
        } else {
            // Anything that is not a known verb is read as temperatures, so a misspelled verb is
            // reported as a missing NAME=CELSIUS. One line may set several devices: "at 1:00 a=20
            // b=25.5" adds a point at 60 s to each.
            for (size_t i = 2; i < w.size(); ++i) {
                const auto eq = w[i].find('=');
                if (eq == std::string::npos) return fail("expected NAME=CELSIUS, got '" + w[i] + "'");
                const int dev = findDevice(w[i].substr(0, eq));
                if (dev < 0) return fail("unknown device '" + w[i].substr(0, eq) + "'");
                double c;
                if (!ParseNumber(w[i].substr(eq + 1), c) || c < -55 || c > 125)
                    return fail("temperature must be a number from -55 to 125");
                devices_[size_t(dev)].Points.emplace_back(t, c);
            }
        }
    }
    // Lines may come in any time order. The sort is stable because two points at the same time
    // make a jump, and their order in the file decides its direction.
    for (auto& d : devices_)
        std::stable_sort(d.Points.begin(), d.Points.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.Time < b.Time; });
    return true;
}

// Keeps a table from scenario device to bus index, since the bus may already hold other devices.
// Each call adds the devices anew and rewinds the events.
void Scenario::Setup(Bus& bus) {
    busIndex_.clear();
    for (const auto& d : devices_) {
        const int i = bus.AddDevice(d.Type, d.Serial);
        busIndex_.push_back(i);
    }
    next_ = 0;
}

// Straight lines between points, constant before the first and after the last, 20 degrees with no
// points. With 20 at 0 s and 30 at 60 s, time 15 gives f = 0.25 and 22.5 degrees.
double Scenario::TemperatureAt(int device, double t) const {
    const auto& p = devices_.at(size_t(device)).Points;
    if (p.empty()) return 20.0;
    if (t <= p.front().first) return p.front().second;
    for (size_t i = 1; i < p.size(); ++i) {
        // Strictly less, so at a jump the later point counts: with 20 and then 30 both at 10 s,
        // after an earlier point, time 10 already gives 30.
        if (t < p[i].first) {
            const double span = p[i].first - p[i - 1].first;
            const double f = span > 0 ? (t - p[i - 1].first) / span : 1.0;
            return p[i - 1].second + f * (p[i].second - p[i - 1].second);
        }
    }
    return p.back().second;
}

// Returns one text for each event carried out, in order. Setup must have run on this bus, because
// events look up their device in its index table without a check.
std::vector<std::string> Scenario::Apply(Bus& bus, double t, const std::function<void(bool)>& adapter) {
    for (size_t i = 0; i < devices_.size() && i < busIndex_.size(); ++i)
        bus.SetTemperature(busIndex_[i], TemperatureAt(int(i), t));
    std::vector<std::string> done;
    // Catches up on everything due since the last call, so a late call skips no event; the cursor
    // keeps each from running twice.
    while (next_ < events_.size() && events_[next_].Time <= t) {
        const Event& e = events_[next_++];
        // Read afresh for each event and written back whole, so changing one fault keeps those set
        // by earlier events.
        Faults f = bus.GetFaults();
        const std::string on = e.Value ? "on" : "off";
        switch (e.What) {
            case Event::Vanish:
                bus.SetPresent(busIndex_[size_t(e.Device)], false);
                done.push_back(devices_[size_t(e.Device)].Name + " vanishes");
                break;
            case Event::Return:
                bus.SetPresent(busIndex_[size_t(e.Device)], true);
                done.push_back(devices_[size_t(e.Device)].Name + " returns");
                break;
            case Event::Crc:
                bus.SetCrcCorrupt(busIndex_[size_t(e.Device)], e.Value != 0);
                done.push_back("crc corruption of " + devices_[size_t(e.Device)].Name + " " + on);
                break;
            case Event::NoPresence:
                f.NoPresence = e.Value;
                done.push_back("no-presence " + on);
                break;
            case Event::DeadReceive:
                f.DeadReceive = e.Value;
                done.push_back("dead-rx " + on);
                break;
            case Event::HeldLow:
                f.HeldLow = e.Value;
                done.push_back("held-low " + on);
                break;
            case Event::Stray:
                // Replaces the count still left on the bus; it does not add to it.
                f.StrayChars = e.Value;
                done.push_back(std::to_string(e.Value) + " stray characters");
                break;
            case Event::Unplug:
            case Event::Plug:
                // The callback gets true for plug and false for unplug. Without one the event is
                // still listed, but nothing is done to the adapter.
                if (adapter) adapter(e.What == Event::Plug);
                done.push_back(e.What == Event::Plug ? "adapter plugged in" : "adapter unplugged");
                break;
            case Event::EchoDelay:
                f.EchoDelayMs = uint32_t(e.Value);
                done.push_back("echo delay " + std::to_string(e.Value) + " ms");
                break;
        }
        bus.SetFaults(f);
    }
    return done;
}

}  // namespace owsim
