// The simulated bus and its in-process serial port.
#include "OwSim.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace owsim {

uint8_t FamilyOf(Model m) {
    switch (m) {
        case Model::DS18B20: return 0x28;
        case Model::DS18S20: return 0x10;
        case Model::DS2401: return 0x01;
    }
    return 0;
}

// Names must match ModelName exactly, including case. On false, out keeps its old value. A new
// model has to be added to this list too, or its name is not recognised.
bool ModelFromName(const std::string& name, Model& out) {
    for (Model m : {Model::DS18B20, Model::DS18S20, Model::DS2401})
        if (name == ModelName(m)) {
            out = m;
            return true;
        }
    return false;
}

const char* ModelName(Model m) {
    switch (m) {
        case Model::DS18B20: return "DS18B20";
        case Model::DS18S20: return "DS18S20";
        case Model::DS2401: return "DS2401";
    }
    return "?";
}

// The 1-Wire CRC: starts at 0, takes the low bit first and uses the reflected polynomial 0x8C. The
// single byte 0x01 gives 0x5E. Running it over data followed by its own CRC gives 0, which is how
// a reader can check a block.
uint8_t Crc8(const uint8_t* data, int count) {
    uint8_t crc = 0;
    for (int i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}

// Lays out the eight ROM bytes in wire order: family, six serial bytes with the lowest first, then
// the CRC of those seven. Serial 0x0102 becomes 02 01 00 00 00 00; bits above the 48th are
// dropped.
OW_SN MakeRom(uint8_t family, uint64_t serial) {
    uint8_t b[8];
    b[0] = family;
    for (int i = 0; i < 6; ++i) b[1 + i] = uint8_t(serial >> (8 * i));
    b[7] = Crc8(b, 7);
    OW_SN sn;
    std::memcpy(&sn, b, 8);
    return sn;
}

int64_t IdOf(const OW_SN& rom) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&rom);
    uint64_t v = 0;
    // Starts from the last byte, so the family ends up in the lowest byte of the number and the
    // CRC in the highest, whatever the host's byte order. A CRC of 0x80 or more makes the
    // identifier negative.
    for (int k = 7; k >= 0; --k) v = (v << 8) | b[k];
    return int64_t(v);
}

// One device's side of the wire protocol, advanced one slot at a time.
struct Bus::Device {
    // A reset moves a present device to RomCommand from any state. The ROM command leads to
    // Search, Match, FunctionCommand or straight to Sending; a device that loses a search, is not
    // the one addressed or has finished its work goes Inactive and leaves the line alone until the
    // next reset.
    enum class State { Inactive,
                       RomCommand,
                       Search,
                       Match,
                       FunctionCommand,
                       Sending };

    Model model;
    uint8_t rom[8];
    bool present = true;
    bool crcCorrupt = false;
    double celsius = 20.0;
    // The scratchpad as sent for 0xBE: temperature low and high byte first, CRC in the last byte.
    uint8_t pad[9];
    int conversions = 0;

    State state = State::Inactive;
    uint8_t shift = 0;
    int bits = 0;
    // searchBit is the ROM bit in turn, 0 to 63, and serves both Search and Match. searchPhase is
    // 0 for the bit, 1 for its complement and 2 for the master's choice.
    int searchBit = 0, searchPhase = 0;
    // Holds a copy of the reply. Nine bytes is the longest one, the scratchpad, and Send does not
    // check the length.
    uint8_t out[9];
    int outBits = 0, outPos = 0;

    Device(Model m, const OW_SN& code) : model(m) {
        std::memcpy(rom, &code, 8);
        PowerOn();
    }

    bool IsTermo() const { return model != Model::DS2401; }

    void PowerOn() {
        std::memset(pad, 0, sizeof pad);
        // Both counts mean 85 °C, the power-on value of these sensors: 0x00AA is 170 half degrees,
        // 0x0550 is 1360 sixteenths.
        const int16_t count = model == Model::DS18S20 ? 0x00AA : 0x0550;
        FillPad(count);
        state = State::Inactive;
    }

    // Stores the count in two's complement, low byte first: -10 °C in sixteenths is -160, or
    // 0xFF60, stored as 60 FF. The CRC covers the other eight bytes, so it has to be computed
    // last.
    void FillPad(int16_t count) {
        pad[0] = uint8_t(count & 0xFF);
        pad[1] = uint8_t((uint16_t(count) >> 8) & 0xFF);
        pad[2] = 0x4B;  // TH
        pad[3] = 0x46;  // TL
        if (model == Model::DS18S20) {
            pad[4] = 0xFF;
            pad[5] = 0xFF;
            pad[6] = 0x0C;  // COUNT REMAIN
            pad[7] = 0x10;  // COUNT PER C
        } else {
            pad[4] = 0x7F;  // 12-bit resolution
            pad[5] = 0xFF;
            pad[6] = 0x0C;
            pad[7] = 0x10;
        }
        pad[8] = Crc8(pad, 8);
    }

    void Convert() {
        ++conversions;
        // Limits the value to the sensors' measuring range, then rounds to the model's step. 21.3
        // °C becomes 341 sixteenths (21.3125) on a DS18B20 and 43 halves (21.5) on a DS18S20.
        double c = std::clamp(celsius, -55.0, 125.0);
        const long count = model == Model::DS18S20 ? std::lround(c * 2.0) : std::lround(c * 16.0);
        FillPad(int16_t(count));
    }

    // Forgets a half-received command byte, so the next eight slots are read as a new ROM command.
    void Reset() {
        state = State::RomCommand;
        shift = 0;
        bits = 0;
    }

    void Send(const uint8_t* data, int nbytes) {
        std::memcpy(out, data, size_t(nbytes));
        outBits = nbytes * 8;
        outPos = 0;
        state = State::Sending;
    }

    // Bits are numbered in wire order, the low bit of each byte first: bit 10 is bit 2 of rom[1].
    bool RomBit(int i) const { return (rom[i / 8] >> (i % 8)) & 1; }

    // Collects one bit of a command byte; true when the byte is complete (in shift).
    bool Collect(int w) {
        // The first bit received ends up lowest after eight shifts: 0,0,1,0,0,0,1,0 gives 0x44.
        // The caller must set bits back to 0 after a complete byte, or the next one would never be
        // reported.
        shift = uint8_t((shift >> 1) | (w ? 0x80 : 0));
        return ++bits == 8;
    }

    // The master sends a slot carrying bit w; returns true when this device holds the line low.
    bool Slot(int w) {
        switch (state) {
            case State::Inactive: return false;
            case State::RomCommand:
                if (Collect(w)) {
                    bits = 0;
                    switch (shift) {
                        case 0xF0:
                            state = State::Search;
                            searchBit = 0;
                            searchPhase = 0;
                            break;
                        case 0x55:
                            state = State::Match;
                            searchBit = 0;
                            break;
                        case 0xCC: state = State::FunctionCommand; break;
                        case 0x33: Send(rom, 8); break;
                        default: state = State::Inactive; break;
                    }
                }
                return false;
            case State::Search: {
                // Each ROM bit takes three slots. A device with a 0 pulls the first low, one with
                // a 1 the second, so the master reads 0,1 or 1,0 when all agree, 0,0 when both
                // values are present and 1,1 when nobody is left.
                const bool b = RomBit(searchBit);
                if (searchPhase == 0) {
                    searchPhase = 1;
                    return !b;
                }
                if (searchPhase == 1) {
                    searchPhase = 2;
                    return b;
                }
                searchPhase = 0;
                // The third slot carries the master's choice; devices with the other bit drop out
                // until the next reset.
                if (bool(w) != b) {
                    state = State::Inactive;
                } else if (++searchBit == 64) {
                    // Having matched all 64 bits, the device is selected and takes a function
                    // command without another reset.
                    state = State::FunctionCommand;
                    bits = 0;
                }
                return false;
            }
            case State::Match:
                if (bool(w) != RomBit(searchBit)) state = State::Inactive;
                else if (++searchBit == 64) {
                    state = State::FunctionCommand;
                    bits = 0;
                }
                return false;
            case State::FunctionCommand:
                if (Collect(w)) {
                    bits = 0;
                    // After 0xCC all sensors are listening, so a single 0x44 converts every one of
                    // them. Other models ignore both commands and go Inactive.
                    if (IsTermo() && shift == 0x44) {
                        Convert();
                        state = State::Inactive;  // read slots now read 1: conversion done
                    } else if (IsTermo() && shift == 0xBE) {
                        uint8_t p[9];
                        std::memcpy(p, pad, 9);
                        // Only the copy being sent is spoilt. The complement can never equal the
                        // right CRC, and the stored scratchpad stays intact for when the fault is
                        // switched off.
                        if (crcCorrupt) p[8] = uint8_t(~p[8]);
                        Send(p, 9);
                    } else {
                        state = State::Inactive;
                    }
                }
                return false;
            case State::Sending: {
                const bool b = (out[outPos / 8] >> (outPos % 8)) & 1;
                if (++outPos == outBits) state = State::Inactive;
                // A 0 is sent by holding the line low, a 1 by leaving it alone. Past the last bit
                // the device is Inactive, so further read slots give 1.
                return !b;
            }
        }
        return false;
    }
};

Bus::Bus() = default;
Bus::~Bus() = default;

int Bus::AddDevice(Model m, uint64_t serial) {
    std::lock_guard lock(m_);
    // Serial 0 asks for the next automatic number; any other value is used as given, without a
    // check for duplicates.
    if (serial == 0) serial = nextSerial_++;
    devices_.push_back(std::make_unique<Device>(m, MakeRom(FamilyOf(m), serial)));
    return int(devices_.size()) - 1;
}

int Bus::AddDeviceRom(Model m, const OW_SN& rom) {
    std::lock_guard lock(m_);
    // The ROM is taken as it is, so its family and CRC need not fit the model.
    devices_.push_back(std::make_unique<Device>(m, rom));
    return int(devices_.size()) - 1;
}

int Bus::DeviceCount() const {
    std::lock_guard lock(m_);
    return int(devices_.size());
}

OW_SN Bus::Rom(int i) const {
    std::lock_guard lock(m_);
    OW_SN sn;
    // at() throws std::out_of_range for a bad index; a negative one turns into a huge size_t and
    // is caught as well. The other accessors by index do the same.
    std::memcpy(&sn, devices_.at(size_t(i))->rom, 8);
    return sn;
}

int64_t Bus::Id(int i) const { return IdOf(Rom(i)); }

Model Bus::ModelOf(int i) const {
    std::lock_guard lock(m_);
    return devices_.at(size_t(i))->model;
}

void Bus::SetTemperature(int i, double celsius) {
    std::lock_guard lock(m_);
    devices_.at(size_t(i))->celsius = celsius;
}

double Bus::Temperature(int i) const {
    std::lock_guard lock(m_);
    return devices_.at(size_t(i))->celsius;
}

void Bus::SetPresent(int i, bool present) {
    std::lock_guard lock(m_);
    Device& d = *devices_.at(size_t(i));
    // Only a real return counts as a power-up and puts 85 °C back in the scratchpad; setting a
    // present device present again changes nothing. The simulated temperature and the conversion
    // count survive.
    if (present && !d.present) d.PowerOn();
    if (!present) d.state = Device::State::Inactive;
    d.present = present;
}

bool Bus::Present(int i) const {
    std::lock_guard lock(m_);
    return devices_.at(size_t(i))->present;
}

void Bus::SetCrcCorrupt(int i, bool corrupt) {
    std::lock_guard lock(m_);
    devices_.at(size_t(i))->crcCorrupt = corrupt;
}

int Bus::Conversions(int i) const {
    std::lock_guard lock(m_);
    return devices_.at(size_t(i))->conversions;
}

void Bus::SetFaults(const Faults& f) {
    std::lock_guard lock(m_);
    faults_ = f;
}

Faults Bus::GetFaults() const {
    std::lock_guard lock(m_);
    return faults_;
}

void Bus::SetOpenFails(bool fails) {
    std::lock_guard lock(m_);
    openFails_ = fails;
}

void Bus::SetUnplugged(bool unplugged) {
    std::lock_guard lock(m_);
    unplugged_ = unplugged;
}

bool Bus::Unplugged() const {
    std::lock_guard lock(m_);
    return unplugged_;
}

bool Bus::OpenFails() const {
    std::lock_guard lock(m_);
    return openFails_;
}

PortTrace Bus::Trace() const {
    std::lock_guard lock(m_);
    return trace_;
}

void Bus::ResetTrace() {
    std::lock_guard lock(m_);
    // Counters and lists start over, but speed and control lines describe the port's present
    // state. SetLineSettings compares against Dtr and Rts here, so clearing them could add or hide
    // a line event.
    const PortTrace keep = trace_;
    trace_ = PortTrace{};
    trace_.Baud = keep.Baud;
    trace_.Dtr = keep.Dtr;
    trace_.Rts = keep.Rts;
}

uint64_t Bus::NowUs() const {
    std::lock_guard lock(m_);
    return nowUs_;
}

namespace {
// Below this a character is long enough to be a reset pulse.
constexpr uint32_t kResetBaudMax = 19200;
}  // namespace

// Plays one character on the bus and appends what comes back. At 19200 baud or less it is a reset;
// above that it is one slot whose bit is the lowest bit of c, so a byte on the wire takes eight
// characters.
void Bus::Line(uint8_t c, uint32_t baud, std::vector<uint8_t>& echoes) {
    std::lock_guard lock(m_);
    uint8_t echo = c;
    if (baud <= kResetBaudMax) {
        ++trace_.CharsReset;
        bool presence = false;
        for (auto& d : devices_) {
            if (d->present && !faults_.NoPresence) {
                d->Reset();
                presence = true;
            } else {
                d->state = Device::State::Inactive;
            }
        }
        if (presence) echo = uint8_t(c & faults_.PresenceEcho);
    } else {
        ++trace_.CharsSlot;
        const int w = c & 1;
        bool low = false;
        // The loop must not stop at the first device that pulls low, since each present device has
        // to see every slot to stay in step.
        for (auto& d : devices_)
            if (d->present && d->Slot(w)) low = true;
        // Devices can only pull the line down, so a slot in which the master itself sends 0 comes
        // back unchanged.
        if (low && w) echo = uint8_t(c & faults_.SlotLowEcho);
    }
    if (faults_.HeldLow) echo = 0x00;
    // The devices have already acted on the character; only its echo is lost, along with any stray
    // one.
    if (faults_.DeadReceive) return;
    echoes.push_back(echo);
    // Adds one extra character per echo until the count runs out: with StrayChars at 2, the next
    // two characters come back as two bytes each.
    if (faults_.StrayChars > 0) {
        --faults_.StrayChars;
        echoes.push_back(faults_.StrayValue);
    }
}

// The in-process face: echoes queue up with the virtual (or real) time they become visible.
class SimPort final : public SerialPort {
public:
    SimPort(std::shared_ptr<Bus> bus, PortOptions opt) : bus_(std::move(bus)), opt_(opt) {
        std::lock_guard lock(bus_->m_);
        handle_ = bus_->nextHandle_++;
        ++bus_->trace_.Opens;
        bus_->trace_.Baud = 115200;
        bus_->trace_.Speeds.push_back(115200);
    }
    ~SimPort() override { Close(); }

    int64_t Handle() const override { return handle_; }
    bool IsOpen() const override { return open_; }
    // Once pulled, this port stays dead even if the adapter comes back: only a new open helps.
    bool Lost() const override {
        std::lock_guard lock(bus_->m_);
        if (bus_->unplugged_) lost_ = true;
        return lost_;
    }
    void Close() override {
        // The destructor closes too, so an explicit Close before it must not be counted twice.
        if (!open_) return;
        open_ = false;
        std::lock_guard lock(bus_->m_);
        ++bus_->trace_.Closes;
    }

    int Write(const uint8_t* data, int count) override {
        uint32_t baud, delayMs;
        {
            std::lock_guard lock(bus_->m_);
            // Attempts are counted before the checks, so failed and refused writes appear in the
            // trace as well.
            ++bus_->trace_.Writes;
            if (!open_ || DeadLocked()) return -1;
            if (bus_->faults_.RefuseWrites) return 0;
            baud = baud_;
            delayMs = bus_->faults_.EchoDelayMs;
        }
        std::vector<uint8_t> echoes;
        // Line takes the bus lock itself, which is why the block above has already released it.
        for (int i = 0; i < count; ++i) bus_->Line(data[i], baud, echoes);
        // All echoes of one write fall due together, EchoDelayMs after it; the time characters
        // spend on the line is not simulated.
        const uint64_t due = NowUs() + uint64_t(delayMs) * 1000;
        for (uint8_t e : echoes) rx_.push_back({due, e});
        return count;
    }

    int InputCount() override {
        {
            std::lock_guard lock(bus_->m_);
            ++bus_->trace_.Polls;
            if (DeadLocked()) return -1;
        }
        if (!open_) return -1;
        const uint64_t now = NowUs();
        int n = 0;
        for (const auto& e : rx_) {
            // Echoes leave in the order they came, so one that is not yet due also holds back
            // those behind it.
            if (e.due > now) break;
            ++n;
        }
        return n;
    }

    int Read(uint8_t* buf, int count) override {
        {
            std::lock_guard lock(bus_->m_);
            ++bus_->trace_.Reads;
            if (DeadLocked()) return -1;
        }
        if (!open_) return -1;
        const uint64_t now = NowUs();
        int n = 0;
        // Never waits: takes what is due, up to count, and returns 0 when nothing is.
        while (n < count && !rx_.empty() && rx_.front().due <= now) {
            buf[n++] = rx_.front().c;
            rx_.pop_front();
        }
        return n;
    }

    bool SetDTR(bool high) override { return SetLine("DTR", high, &PortTrace::Dtr); }
    bool SetRTS(bool high) override { return SetLine("RTS", high, &PortTrace::Rts); }

    bool RequestLowLatency() override {
        std::lock_guard lock(bus_->m_);
        ++bus_->trace_.LowLatencyAsked;
        if (!open_ || DeadLocked() || bus_->faults_.RefuseLowLatency) return false;
        lowLatency_ = true;
        bus_->trace_.LowLatency = true;
        return true;
    }
    bool LowLatency() override { return lowLatency_; }

    bool GetLineSettings(LineSettings& out) override {
        std::lock_guard lock(bus_->m_);
        if (!open_ || DeadLocked() || bus_->faults_.SpeedFails) return false;
        out.Baud = baud_;
        out.DtrHigh = bus_->trace_.Dtr;
        out.RtsHigh = bus_->trace_.Rts;
        return true;
    }

    bool SetLineSettings(const LineSettings& in) override {
        {
            std::lock_guard lock(bus_->m_);
            if (!open_ || DeadLocked() || bus_->faults_.SpeedFails) return false;
            baud_ = in.Baud;
            bus_->trace_.Baud = in.Baud;
            // Every successful call is logged, even at an unchanged speed, unlike the control
            // lines below.
            bus_->trace_.Speeds.push_back(in.Baud);
        }
        // Control modes: only a change shows up as a line event.
        if (in.DtrHigh != Trace().Dtr) SetDTR(in.DtrHigh);
        if (in.RtsHigh != Trace().Rts) SetRTS(in.RtsHigh);
        return true;
    }

    uint64_t NowMs() override {
        if (opt_.RealTime) return SerialPort::NowMs();
        return NowUs() / 1000;
    }

    void SleepMs(uint32_t ms) override {
        if (opt_.RealTime) return SerialPort::SleepMs(ms);
        std::lock_guard lock(bus_->m_);
        // Virtual sleep returns at once and moves the clock shared by all ports on this bus: 750
        // ms adds 750000 µs.
        bus_->nowUs_ += uint64_t(ms) * 1000;
    }

private:
    struct Rx {
        uint64_t due;
        uint8_t c;
    };

    // With the bus lock held.
    bool DeadLocked() const {
        if (bus_->unplugged_) lost_ = true;
        return lost_;
    }

    PortTrace Trace() {
        std::lock_guard lock(bus_->m_);
        return bus_->trace_;
    }

    bool SetLine(const char* name, bool high, bool PortTrace::*field) {
        std::lock_guard lock(bus_->m_);
        if (!open_) return false;
        bus_->trace_.*field = high;
        // Logged as name and level, for example DTR1 or RTS0, in the order of the calls.
        bus_->trace_.Lines.push_back(std::string(name) + (high ? "1" : "0"));
        return true;
    }

    // Virtual time creeps on with every look at the clock, so that a wait loop polling without
    // sleeping still reaches its time limit.
    uint64_t NowUs() {
        if (opt_.RealTime) return SerialPort::NowMs() * 1000;
        std::lock_guard lock(bus_->m_);
        // Each look adds 1 µs, so a loop with a 100 ms limit ends after about 100000 looks.
        return ++bus_->nowUs_;
    }

    std::shared_ptr<Bus> bus_;
    PortOptions opt_;
    int64_t handle_ = 0;
    bool open_ = true;
    // Mutable because the const Lost and DeadLocked set it on seeing the bus unplugged; nothing
    // clears it.
    mutable bool lost_ = false;
    uint32_t baud_ = 115200;
    bool lowLatency_ = false;
    std::deque<Rx> rx_;
};

std::unique_ptr<SerialPort> MakePort(std::shared_ptr<Bus> bus, PortOptions opt) {
    return std::make_unique<SimPort>(std::move(bus), opt);
}

SerialOpener MakeOpener(std::shared_ptr<Bus> bus, std::string only, PortOptions opt) {
    // A null port stands for a failed open. The fault flags are checked on each call, so a test
    // can change them between opens. The requested settings are ignored: a new port starts at
    // 115200 baud.
    return [bus, only, opt](const std::string& name, const SerialSettings&) -> std::unique_ptr<SerialPort> {
        if (bus->OpenFails() || bus->Unplugged()) return nullptr;
        if (!only.empty() && name != only) return nullptr;
        return MakePort(bus, opt);
    };
}

}  // namespace owsim
