// owprobe: what is on a 1-Wire bus, and what each bus operation costs.
//
//   owprobe [--dir FOLDER] [--no-sleep] PORT
//
// PORT is "COM" + number (through FOLDER/ports/COMn, as the controller opens it) or a device
// path. Lists every device (identifier as the sensors window shows it, family, temperature
// sensor or not), converts and reads every temperature sensor, and prints for each operation
// the time it took and its round trips (one write to the port and the wait for its echoes).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "onewire/OWire_Module.h"

namespace {

constexpr int kSlot = OW_BUS_SLOT;

struct Counters {
    long writes = 0;
    long chars = 0;
};
Counters g_count;
int g_openErrno = 0;

// Forwards to the real port and counts what the link sends.
class CountingPort final : public SerialPort {
public:
    explicit CountingPort(std::unique_ptr<SerialPort> p) : p_(std::move(p)) {}
    int64_t Handle() const override { return p_->Handle(); }
    bool IsOpen() const override { return p_->IsOpen(); }
    void Close() override { p_->Close(); }
    int Write(const uint8_t* d, int n) override {
        ++g_count.writes;
        g_count.chars += n;
        return p_->Write(d, n);
    }
    int InputCount() override { return p_->InputCount(); }
    int Read(uint8_t* b, int n) override { return p_->Read(b, n); }
    bool SetDTR(bool h) override { return p_->SetDTR(h); }
    bool SetRTS(bool h) override { return p_->SetRTS(h); }
    bool GetLineSettings(LineSettings& o) override { return p_->GetLineSettings(o); }
    bool SetLineSettings(const LineSettings& i) override { return p_->SetLineSettings(i); }

private:
    std::unique_ptr<SerialPort> p_;
};

// Measures one operation: elapsed time and round trips.
class Cost {
public:
    Cost() : start_(std::chrono::steady_clock::now()), writes_(g_count.writes) {}
    std::string Text() const {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%8.1f ms %5ld round trips", ms, g_count.writes - writes_);
        return buf;
    }

private:
    std::chrono::steady_clock::time_point start_;
    long writes_;
};

const char* ErrorText(int e) {
    switch (e) {
        case OW_OK: return "ok";
        case OW_ERR_PORT: return "port not open";
        case OW_ERR_NO_PRESENCE: return "no presence pulse";
        case OW_ERR_IO: return "echo missing or garbled";
        case OW_ERR_SPEED: return "line speed cannot be set";
        case OW_ERR_NO_RESPONSE: return "no device answered a search slot";
        case OW_ERR_PARAM: return "bad argument";
        case OW_ERR_SEARCH_END: return "end of search";
    }
    return "unknown error";
}

const char* FamilyName(uint8_t f) {
    switch (f) {
        case 0x28: return "DS18B20";
        case 0x10: return "DS18S20/DS1820";
        case 0x01: return "DS2401/DS1990A (serial number)";
        case 0x22: return "DS1822";
        case 0x3B: return "DS1825";
        case 0x26: return "DS2438";
        case 0x12: return "DS2406";
        case 0x29: return "DS2408";
        case 0x3A: return "DS2413";
    }
    return "unknown family";
}

int Usage(const char* msg) {
    if (msg) std::fprintf(stderr, "owprobe: %s\n", msg);
    std::fprintf(stderr,
                 "usage: owprobe [--dir FOLDER] [--no-sleep] PORT\n"
                 "  PORT        COM1 ... (mapped through FOLDER/ports/COMn) or a device path\n"
                 "  --dir       the program folder whose ports/ maps COM names (default: current folder)\n"
                 "  --no-sleep  poll the echoes without sleeping (the controller sleeps)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port, dir = ".";
    bool sleep = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir") {
            if (i + 1 >= argc) return Usage("--dir needs a folder");
            dir = argv[++i];
        } else if (a == "--no-sleep") {
            sleep = false;
        } else if (a == "--help" || a == "-h") {
            return Usage(nullptr);
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (port.empty()) {
            port = a;
        } else {
            return Usage("give one port");
        }
    }
    if (port.empty()) return Usage("no port given");

    SerialSetProgramDir(dir);
    OW_SetFlags(sleep ? unsigned(OW_FLAG_SLEEP) : 0u);
    OW_SetPortOpener([](const std::string& name, const SerialSettings& s) -> std::unique_ptr<SerialPort> {
        errno = 0;
        auto p = SerialOpen(name, s);
        g_openErrno = errno;
        if (!p) return nullptr;
        return std::make_unique<CountingPort>(std::move(p));
    });

    const std::string device = SerialDevicePath(port);
    std::printf("port     %s -> %s\n", port.c_str(), device.c_str());
    Cost openCost;
    if (OW_Open(port, kSlot) == 0) {
        std::fprintf(stderr, "owprobe: cannot open %s (%s): %s\n", port.c_str(), device.c_str(),
                     g_openErrno == ENOTTY ? "not a serial port"
                     : g_openErrno        ? std::strerror(g_openErrno)
                                          : "cannot set up the line");
        return 1;
    }
    std::printf("open     %s\n", openCost.Text().c_str());

    Cost resetCost;
    const bool presence = OW_Reset(kSlot);
    const int resetError = OW_LastError;
    std::printf("reset    %s  %s\n", resetCost.Text().c_str(), presence ? "presence pulse" : ErrorText(resetError));
    if (!presence) {
        if (resetError == OW_ERR_NO_PRESENCE)
            std::fprintf(stderr, "owprobe: no device answered the reset: check the sensors' wiring and power\n");
        else if (resetError == OW_ERR_IO)
            std::fprintf(stderr,
                         "owprobe: no proper echo from %s: no 1-Wire adapter there, the adapter is unplugged, "
                         "or its receive line is dead\n",
                         port.c_str());
        else
            std::fprintf(stderr, "owprobe: reset failed: %s\n", ErrorText(resetError));
        OW_Close(kSlot);
        return 3;
    }
    // Read slots right after a reset are answered by nobody: they read 1 unless the line is
    // held low.
    uint8_t idle = 0xFF;
    if (OW_ReadBytes(&idle, 1, kSlot) && idle == 0x00) {
        std::fprintf(stderr, "owprobe: the data line is held low (short circuit on the bus)\n");
        OW_Close(kSlot);
        return 3;
    }

    Cost searchCost;
    const auto found = FindDevices(kSlot);
    const int searchError = OW_LastError;
    std::printf("search   %s  %zu device(s)\n", searchCost.Text().c_str(), found.size());
    if (searchError != OW_ERR_SEARCH_END)
        std::fprintf(stderr, "owprobe: the search ended early (%s); the list may be incomplete\n",
                     ErrorText(searchError));
    for (int64_t id : found) {
        const OW_SN sn = OW_ToSN(id);
        std::printf("  %s  family %02X %-32s %s\n", OW_IdText(sn).c_str(), sn.Type, FamilyName(sn.Type),
                    IsTermoSensor(sn) ? "temperature sensor" : "not a temperature sensor");
    }

    int failures = 0;
    bool any = false;
    for (int64_t id : found) {
        const OW_SN sn = OW_ToSN(id);
        if (!IsTermoSensor(sn)) continue;
        any = true;
        Cost c;
        const bool ok = StartConversion(sn, kSlot);
        std::printf("convert  %s  %s  %s\n", c.Text().c_str(), OW_IdText(sn).c_str(), ok ? "started" : ErrorText(OW_LastError));
        if (!ok) ++failures;
    }
    if (any) OW_Sleep(kSlot, 750);   // a 12-bit conversion
    for (int64_t id : found) {
        const OW_SN sn = OW_ToSN(id);
        if (!IsTermoSensor(sn)) continue;
        Cost c;
        const SensorReading r = ReadSensor(sn, kSlot);
        char what[64];
        if (r.Outcome == ReadOutcome::Value)
            std::snprintf(what, sizeof what, "%s%d.%d C", r.Termo < 0 ? "-" : "", std::abs(r.Termo) / 10,
                          std::abs(r.Termo) % 10);
        else if (r.Outcome == ReadOutcome::PowerOn)
            std::snprintf(what, sizeof what, "85.0 C: power-on value, not a reading");
        else
            std::snprintf(what, sizeof what, "failed (%s)", OW_LastError == OW_OK ? "scratchpad CRC wrong" : ErrorText(OW_LastError));
        if (r.Outcome != ReadOutcome::Value) ++failures;
        std::printf("read     %s  %s  %s\n", c.Text().c_str(), OW_IdText(sn).c_str(), what);
    }
    OW_Close(kSlot);
    return failures ? 3 : 0;
}
