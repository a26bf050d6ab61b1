// 1-Wire bus simulator: a passive-adapter bus at the level of line characters.
//
// Every character sent comes back as its echo, changed by the devices that pull the line low.
// A character at 9600 baud is a reset (presence answered only there); at 115200 it is one bit
// slot. Device models: DS18B20 (0x28), DS18S20 (0x10), DS2401 (0x01, no temperature). They
// answer SEARCH ROM, MATCH ROM, SKIP ROM, READ ROM, CONVERT T and READ SCRATCHPAD, and read
// 85.0 C until their first conversion. Faults on demand.
//
// One model, two faces: MakePort / MakeOpener give an in-process SerialPort for unit tests
// (virtual time by default); PtyServer (PtyServer.h) serves the same bus on a pseudo-terminal.
// Bus is thread-safe: a test may change temperatures or faults while another thread polls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ConstStruct.h"
#include "onewire/SerialPort.h"

namespace owsim {

enum class Model : uint8_t { DS18B20,
                             DS18S20,
                             DS2401 };

uint8_t FamilyOf(Model m);
// "DS18B20", "DS18S20", "DS2401"; false for an unknown name.
bool ModelFromName(const std::string& name, Model& out);
const char* ModelName(Model m);

// The 1-Wire CRC-8, kept apart from the code under test.
uint8_t Crc8(const uint8_t* data, int count);
// ROM code for a family and a 48-bit serial number, with its CRC.
OW_SN MakeRom(uint8_t family, uint64_t serial);
// The ROM code as the settings file stores it: its eight bytes in bus order read as one
// little-endian number (family code lowest, CRC highest).
int64_t IdOf(const OW_SN& rom);

struct Faults {
    bool NoPresence = false;   // resets get their echo unchanged; devices stay silent
    bool DeadReceive = false;  // no echo comes back at all
    bool HeldLow = false;      // data line shorted: every echo is 0x00
    int StrayChars = 0;        // the next N echoes each bring one extra character
    uint8_t StrayValue = 0xA5;
    uint32_t EchoDelayMs = 0;       // slow adapter: echoes arrive this much later
    bool RefuseWrites = false;      // in-process port: the driver accepts no characters
    bool SpeedFails = false;        // in-process port: line settings cannot be applied
    bool RefuseLowLatency = false;  // in-process port: the driver has no low-latency mode
    uint8_t SlotLowEcho = 0xFC;     // echo of a read slot that a device held low
    uint8_t PresenceEcho = 0xE0;    // echo of the 0xF0 reset when a device answers
};

// What the in-process ports did, for tests to check.
struct PortTrace {
    int Opens = 0, Closes = 0;
    int Writes = 0, Reads = 0, Polls = 0;    // calls of Write, Read, InputCount
    uint64_t CharsReset = 0, CharsSlot = 0;  // characters sent at reset / slot speed
    uint32_t Baud = 0;                       // current speed
    std::vector<uint32_t> Speeds;            // every speed applied
    bool Dtr = false, Rts = false;
    std::vector<std::string> Lines;  // "DTR1", "RTS0", ... in order
    int LowLatencyAsked = 0;         // low-latency requests
    bool LowLatency = false;         // the last one granted
};

class Bus {
public:
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Adds a device and returns its index. serial 0 picks the next automatic serial number.
    int AddDevice(Model m, uint64_t serial = 0);
    // A device with exactly this ROM code (its CRC as given, even a wrong one or all zeros).
    int AddDeviceRom(Model m, const OW_SN& rom);
    int DeviceCount() const;
    OW_SN Rom(int i) const;
    int64_t Id(int i) const;
    Model ModelOf(int i) const;

    void SetTemperature(int i, double celsius);
    double Temperature(int i) const;
    // A device that vanishes and returns comes back powered up again (85.0 C).
    void SetPresent(int i, bool present);
    bool Present(int i) const;
    void SetCrcCorrupt(int i, bool corrupt);  // scratchpad CRC byte sent inverted
    int Conversions(int i) const;

    void SetFaults(const Faults& f);
    Faults GetFaults() const;
    // Ports of MakeOpener fail to open while set.
    void SetOpenFails(bool fails);
    bool OpenFails() const;
    // The adapter pulled out: every in-process port open on this bus fails each call and reports
    // itself lost, and ports of MakeOpener fail to open, until it is plugged back.
    void SetUnplugged(bool unplugged);
    bool Unplugged() const;

    // One line character at baud: appends its echo (and any stray character) to echoes.
    void Line(uint8_t c, uint32_t baud, std::vector<uint8_t>& echoes);

    PortTrace Trace() const;
    void ResetTrace();

    // Virtual time of the in-process ports, microseconds.
    uint64_t NowUs() const;

private:
    friend class SimPort;
    struct Device;
    mutable std::mutex m_;
    std::vector<std::unique_ptr<Device>> devices_;
    Faults faults_;
    bool openFails_ = false;
    bool unplugged_ = false;
    uint64_t nextSerial_ = 0x00000A1B2C01;
    PortTrace trace_;
    uint64_t nowUs_ = 1000000;
    int64_t nextHandle_ = 1;
};

struct PortOptions {
    bool RealTime = false;  // system clock and real sleeps instead of virtual time
};

// An open in-process port on bus.
std::unique_ptr<SerialPort> MakePort(std::shared_ptr<Bus> bus, PortOptions opt = {});
// An opener for a link (OWireLink, OW_SetPortOpener): name == only (or any name when only is
// empty) opens a port on bus; other names fail, as does every name while OpenFails is set.
SerialOpener MakeOpener(std::shared_ptr<Bus> bus, std::string only = {}, PortOptions opt = {});

}  // namespace owsim
