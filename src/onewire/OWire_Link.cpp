// OWire link layer: port slots, speed switch, reset / presence, bit slots, byte blocks.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "onewire/OWire_Module.h"

// Each thread has its own last error, so it must be read on the thread that made the call, before
// the next link call there.
thread_local int OW_LastError = OW_OK;

// The link layer's way into a link's state.
struct OWireLinkAccess {
    // A bad slot number, an empty slot and a slot whose port has closed all give nullptr, so
    // callers need one test. The slot keeps ownership; the pointer is good only until the slot is
    // reset.
    static SerialPort* Port(OWireLink& link, int slot) {
        if (slot < 0 || slot >= OW_SLOT_COUNT) return nullptr;
        SerialPort* p = link.slots_[size_t(slot)].get();
        return p && p->IsOpen() ? p : nullptr;
    }
    // The slot number is not checked here: callers must have checked the range already.
    static std::unique_ptr<SerialPort>& Slot(OWireLink& link, int slot) { return link.slots_[size_t(slot)]; }
    static std::unique_ptr<SerialPort> OpenPort(OWireLink& link, const std::string& name) {
        SerialOpener opener;
        {
            // The opener is copied under the lock and called outside it, so a slow open does not
            // hold up a thread that is setting another opener.
            std::lock_guard lock(link.openerMutex_);
            opener = link.opener_;
        }
        SerialSettings settings;  // 115200 8N1, no handshake, 255/255
        // Only the platform backend's open says why it failed: another opener leaves it empty.
        SerialLastOpenFailure.clear();
        return opener ? opener(name, settings) : SerialOpen(name, settings, link.programDir_);
    }
    static void SetOpener(OWireLink& link, SerialOpener opener) {
        std::lock_guard lock(link.openerMutex_);
        link.opener_ = std::move(opener);
    }
    static std::atomic<unsigned>& Flags(OWireLink& link) { return link.flags_; }
    static const std::atomic<unsigned>& Flags(const OWireLink& link) { return link.flags_; }
};

namespace {

SerialPort* Port(OWireLink& link, int slot) { return OWireLinkAccess::Port(link, slot); }

void Discard(SerialPort* p) {
    uint8_t buf[256];
    // Bounded: a line that keeps delivering noise must not hold us here.
    for (int round = 0; round < 64; ++round) {
        // At most 64 reads of up to 256 bytes, so one call drops no more than 16384 bytes.
        int n = p->InputCount();
        if (n <= 0) return;
        int got = p->Read(buf, n < int(sizeof buf) ? n : int(sizeof buf));
        if (got <= 0) return;
    }
}

// Until at least `need` characters wait or `limitMs` elapsed; returns the count waiting.
int WaitInput(SerialPort* p, int need, uint32_t limitMs, uint32_t sleepMs, uint64_t start) {
    return p->WaitInput(need, limitMs, sleepMs, start);
}

void DriveLines(SerialPort* p, bool high) {
    p->SetDTR(high);
    p->SetRTS(high);
}

// Lines to their closed level, then the port closed and the slot emptied. False when the slot
// held no open port.
bool CloseSlot(OWireLink& link, int slot) {
    // The lines are driven before Close because that needs an open port. The closed level is the
    // opposite of the working level set in OW_Open: normally low, but high under
    // OW_FLAG_LINES_LOW. With OW_FLAG_LINES_FREE they are left alone.
    SerialPort* p = Port(link, slot);
    if (!p) return false;
    const unsigned flags = OW_GetFlags(link);
    if (!(flags & OW_FLAG_LINES_FREE)) DriveLines(p, (flags & OW_FLAG_LINES_LOW) != 0);
    p->Close();
    OWireLinkAccess::Slot(link, slot).reset();
    return true;
}

}  // namespace

OWireLink::OWireLink(SerialOpener opener, std::filesystem::path programDir)
    : opener_(std::move(opener)), programDir_(std::move(programDir)) {}

OWireLink::~OWireLink() {
    for (int slot = 0; slot < OW_SLOT_COUNT; ++slot) CloseSlot(*this, slot);
}

// An open port supplies its own clock, otherwise the system's is used, so two times taken across
// an open or close may come from different clocks.
uint64_t OW_NowMs(OWireLink& link, int slot) {
    if (SerialPort* p = Port(link, slot)) return p->NowMs();
    return SystemNowMs();
}

void OW_Sleep(OWireLink& link, int slot, uint32_t ms) {
    if (SerialPort* p = Port(link, slot)) p->SleepMs(ms);
    else SystemSleepMs(ms);
}

unsigned OW_GetFlags(const OWireLink& link) { return OWireLinkAccess::Flags(link).load(); }
void OW_SetFlags(OWireLink& link, unsigned flags) { OWireLinkAccess::Flags(link).store(flags); }

void OW_SetPortOpener(OWireLink& link, SerialOpener opener) { OWireLinkAccess::SetOpener(link, std::move(opener)); }

// Whatever the slot held is closed first, so a failed open leaves it empty rather than with the
// old port. Returns the port's handle, or 0 with the reason in OW_LastError.
int64_t OW_Open(OWireLink& link, const std::string& name, int slot) {
    if (slot < 0 || slot >= OW_SLOT_COUNT) {
        OW_LastError = OW_ERR_PARAM;
        return 0;
    }
    OW_Close(link, slot);
    // OW_Close does nothing for a port object that is present but no longer open; this drops that
    // one too.
    OWireLinkAccess::Slot(link, slot).reset();

    std::unique_ptr<SerialPort> port = OWireLinkAccess::OpenPort(link, name);
    if (!port || !port->IsOpen()) {
        OW_LastError = OW_ERR_PORT;
        return 0;
    }
    SerialPort* p = port.get();
    // The port must be in its slot before OW_TouchByte below, which finds it by slot number.
    OWireLinkAccess::Slot(link, slot) = std::move(port);
    // Every round trip waits for the adapter's latency timer unless the driver lets it go;
    // a driver that will not is no error.
    p->RequestLowLatency();

    const unsigned flags = OW_GetFlags(link);
    if (!(flags & OW_FLAG_LINES_FREE)) {
        DriveLines(p, !(flags & OW_FLAG_LINES_LOW));
        p->SleepMs(OW_SETTLE_MS);
    }
    // Eight all-ones slots are run through the fresh port and their echoes thrown away. The result
    // is ignored and the error set to OW_OK afterwards, so an open succeeds whether or not the
    // echoes came back.
    OW_TouchByte(link, 0xFF, slot);
    Discard(p);
    OW_LastError = OW_OK;
    return p->Handle();
}

bool OW_Close(OWireLink& link, int slot) {
    if (!CloseSlot(link, slot)) {
        OW_LastError = OW_ERR_PORT;
        return false;
    }
    OW_LastError = OW_OK;
    return true;
}

// False also when no port is open, so it does not by itself mean that the port is usable.
bool OW_PortLost(OWireLink& link, int slot) {
    SerialPort* p = Port(link, slot);
    return p && p->Lost();
}

std::string OW_PortDevice(OWireLink& link, int slot) {
    SerialPort* p = Port(link, slot);
    return p ? p->Device() : std::string();
}

// The slot number comes back in either case; the verdict is in OW_LastError. Pending input is
// discarded as well, so this must not be called between sending slots and reading their echoes.
int OW_CheckPort(OWireLink& link, int slot) {
    SerialPort* p = Port(link, slot);
    if (!p) {
        OW_LastError = OW_ERR_PORT;
        return slot;
    }
    Discard(p);
    OW_LastError = OW_OK;
    return slot;
}

void OW_FlushInput(OWireLink& link, int slot) {
    if (SerialPort* p = Port(link, slot)) Discard(p);
}

// The current settings are read first and only the speed and the line levels are changed. DTR and
// RTS travel in the same settings, so the working level is stated again with each switch.
bool OW_SetSpeed(OWireLink& link, int slot, uint32_t baud) {
    SerialPort* p = Port(link, slot);
    if (!p) return false;
    LineSettings ls;
    if (!p->GetLineSettings(ls)) {
        OW_LastError = OW_ERR_SPEED;
        return false;
    }
    ls.Baud = baud;
    const unsigned flags = OW_GetFlags(link);
    if (!(flags & OW_FLAG_LINES_FREE)) {
        const bool high = !(flags & OW_FLAG_LINES_LOW);
        ls.DtrHigh = high;
        ls.RtsHigh = high;
    }
    if (!p->SetLineSettings(ls)) {
        OW_LastError = OW_ERR_SPEED;
        return false;
    }
    OW_LastError = OW_OK;
    return true;
}

// The pulse is a single byte sent at the slow speed. At 9600 baud the start bit and the four zero
// bits of 0xF0 hold the bus low for about 520 µs. A device that answers pulls later bits low, so
// the echo differs from 0xF0; an unchanged echo means nobody answered.
bool OW_Reset(OWireLink& link, int slot) {
    OW_CheckPort(link, slot);
    if (OW_LastError != OW_OK) return false;
    SerialPort* p = Port(link, slot);
    if (!OW_SetSpeed(link, slot, OW_BAUD_RESET)) return false;
    Discard(p);

    bool presence = false;
    const uint8_t pulse = 0xF0;
    if (p->Write(&pulse, 1) != 1) {
        OW_LastError = OW_ERR_IO;
    } else {
        const uint64_t start = p->NowMs();
        const int n = WaitInput(p, 1, OW_PRESENCE_WAIT_MS, OW_PRESENCE_POLL_MS, start);
        uint8_t echo = 0;
        // Exactly one echo is expected; more bytes mean noise and count as an I/O error, not as
        // presence.
        if (n == 1 && p->Read(&echo, 1) == 1) {
            presence = echo != pulse;
            OW_LastError = presence ? OW_OK : OW_ERR_NO_PRESENCE;
        } else {
            OW_LastError = OW_ERR_IO;
            Discard(p);
        }
    }
    // A port left at 9600 would garble every later slot: failing to switch back is a failure.
    const int err = OW_LastError;
    if (!OW_SetSpeed(link, slot, OW_BAUD_SLOT)) return false;
    // The switch back has just set OW_OK, so the result of the pulse is put back.
    OW_LastError = err;
    return presence;
}

// One serial byte makes one slot: 0xFF pulls the bus low for its start bit only, 0x00 for nine bit
// times. Without OW_MODE_CONSUME the echo stays in the input, where OW_ReadBit can pick it up.
void OW_WriteBit(OWireLink& link, uint8_t bit, int slot, int mode) {
    SerialPort* p = Port(link, slot);
    if (!p) return;
    const uint8_t c = (bit & 1) ? 0xFF : 0x00;
    p->Write(&c, 1);
    if (mode & OW_MODE_WAIT) {
        const uint32_t sleep = (OW_GetFlags(link) & OW_FLAG_SLEEP) ? OW_BIT_POLL_MS : 0;
        WaitInput(p, 1, OW_BIT_WAIT_MS, sleep, p->NowMs());
    }
    if ((mode & OW_MODE_CONSUME) && p->InputCount() > 0) {
        uint8_t echo;
        p->Read(&echo, 1);
    }
}

// With mode 0 nothing is sent and the echo already waiting is taken. After a failure the returned
// value is no bit from the bus, so callers must look at OW_LastError.
uint8_t OW_ReadBit(OWireLink& link, int slot, int mode) {
    OW_LastError = OW_OK;
    SerialPort* p = Port(link, slot);
    if (!p) {
        OW_LastError = OW_ERR_PORT;
        return 1;
    }
    if (mode & OW_MODE_DISCARD) Discard(p);
    uint8_t value = 0xFF;
    if (mode & OW_MODE_SEND) {
        if (p->Write(&value, 1) != 1) {
            OW_LastError = OW_ERR_IO;
            return 0;
        }
    }
    if (mode & OW_MODE_WAIT) {
        const uint32_t sleep = (OW_GetFlags(link) & OW_FLAG_SLEEP) ? OW_BIT_POLL_MS : 0;
        WaitInput(p, 1, OW_BIT_WAIT_MS, sleep, p->NowMs());
    }
    // A device sending 0 holds the bus low past the start bit and clears bits of the echo, so only
    // an intact 0xFF is a 1.
    if (p->InputCount() == 1 && p->Read(&value, 1) == 1) return value == 0xFF ? 1 : 0;
    OW_LastError = OW_ERR_IO;
    return 1;
}

uint8_t OW_TouchByte(OWireLink& link, uint8_t byte, int slot) {
    OW_CheckPort(link, slot);
    if (OW_LastError != OW_OK) return 0;
    uint8_t result = 0;
    for (int i = 0; i < 8; ++i) {
        OW_WriteBit(link, (byte >> i) & 1, slot, OW_MODE_WAIT);
        const uint8_t bit = OW_ReadBit(link, slot, 0);
        if (OW_LastError != OW_OK) return 0xFF;
        // Bits arrive lowest first: each enters at bit 7 and moves down. A first echo of 1
        // followed by seven zeros goes from 0x80 to 0x01.
        result = uint8_t((result >> 1) | (bit << 7));
    }
    return result;
}

namespace {

// Each data byte becomes eight serial bytes, lowest bit first: 0x05 gives FF 00 FF and then five
// 00. Null data gives all FF, which are read slots.
bool Slots(const uint8_t* data, int count, std::vector<uint8_t>& line) {
    try {
        line.resize(size_t(count) * 8);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < 8; ++b) line[size_t(i) * 8 + b] = ((data ? data[i] : 0xFF) >> b) & 1 ? 0xFF : 0x00;
    return true;
}

// Waits for exactly line.size() echoes and reads them into line. False with OW_ERR_IO (input
// discarded) on any other count or a short read.
bool CollectEchoes(OWireLink& link, SerialPort* p, std::vector<uint8_t>& line, int count, uint64_t start) {
    const int need = int(line.size());
    const uint32_t sleep = (OW_GetFlags(link) & OW_FLAG_SLEEP) ? OW_BLOCK_POLL_MS : 0;
    // count is in data bytes, not slots. At 115200 baud the eight characters of one data byte take
    // about 0.7 ms, so 2 ms each leaves room on top of the fixed base.
    const int n = WaitInput(p, need, 2u * uint32_t(count) + OW_BLOCK_WAIT_BASE_MS, sleep, start);
    if (n != need) {
        Discard(p);
        OW_LastError = OW_ERR_IO;
        return false;
    }
    if (p->Read(line.data(), need) != need) {
        Discard(p);
        OW_LastError = OW_ERR_IO;
        return false;
    }
    return true;
}

// Eight echoes per byte, least significant bit first; only an unchanged 0xFF is a 1.
void DecodeEchoes(const std::vector<uint8_t>& line, uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b)
            if (line[size_t(i) * 8 + b] == 0xFF) byte |= uint8_t(1u << b);
        out[i] = byte;
    }
}

// Sends count bytes as slots (data nullptr: all ones, the read slots); with decodeInto, also
// reads back what the bus made of them.
bool WriteBlock(OWireLink& link, const uint8_t* data, int count, int slot, uint8_t* decodeInto = nullptr) {
    // The check also empties the input, so the echoes counted later belong to this block alone.
    // Plain writes wait for them too, but their values are not compared with what was sent: true
    // means that the right number came back, not that a device understood.
    OW_CheckPort(link, slot);
    if (OW_LastError != OW_OK) return false;
    SerialPort* p = Port(link, slot);
    std::vector<uint8_t> line;
    if (!Slots(data, count, line)) {
        OW_LastError = OW_ERR_PARAM;
        return false;
    }
    if (p->Write(line.data(), int(line.size())) != int(line.size())) {
        Discard(p);
        OW_LastError = OW_ERR_IO;
        return false;
    }
    if (!CollectEchoes(link, p, line, count, p->NowMs())) return false;
    if (decodeInto) DecodeEchoes(line, decodeInto, count);
    OW_LastError = OW_OK;
    return true;
}

}  // namespace

bool OW_WriteBytes(OWireLink& link, const uint8_t* data, int count, int slot) {
    if (!data || count <= 0 || count >= OW_MAX_BLOCK) {
        OW_LastError = OW_ERR_PARAM;
        return false;
    }
    return WriteBlock(link, data, count, slot);
}

bool OW_WriteBytes(OWireLink& link, uint8_t value, int slot) { return WriteBlock(link, &value, 1, slot); }

bool OW_TouchBytes(OWireLink& link, uint8_t* data, int count, int slot) {
    if (!data || count <= 0 || count >= OW_MAX_BLOCK) {
        OW_LastError = OW_ERR_PARAM;
        return false;
    }
    // One buffer can be source and target because the data is expanded into separate slots before
    // anything is decoded. On failure it keeps its old contents.
    return WriteBlock(link, data, count, slot, data);
}

bool OW_TouchBits(OWireLink& link, const uint8_t* bits, int count, uint8_t* out, int slot) {
    // The count must be checked before the fixed buffer below is filled. Here the maximum itself
    // is allowed, while the byte blocks must stay under theirs.
    if (!bits || !out || count <= 0 || count > OW_MAX_TOUCH_BITS) {
        OW_LastError = OW_ERR_PARAM;
        return false;
    }
    OW_CheckPort(link, slot);
    if (OW_LastError != OW_OK) return false;
    SerialPort* p = Port(link, slot);
    uint8_t line[OW_MAX_TOUCH_BITS];
    for (int i = 0; i < count; ++i) line[i] = (bits[i] & 1) ? 0xFF : 0x00;
    if (p->Write(line, count) != count) {
        Discard(p);
        OW_LastError = OW_ERR_IO;
        return false;
    }
    const uint32_t sleep = (OW_GetFlags(link) & OW_FLAG_SLEEP) ? OW_BIT_POLL_MS : 0;
    // The bits are rounded up to whole bytes for the time limit: 12 bits count as 2 bytes and add
    // 4 ms.
    const int n = WaitInput(p, count, OW_BIT_WAIT_MS + 2u * uint32_t((count + 7) / 8), sleep, p->NowMs());
    if (n != count || p->Read(line, count) != count) {
        Discard(p);
        OW_LastError = OW_ERR_IO;
        return false;
    }
    for (int i = 0; i < count; ++i) out[i] = line[i] == 0xFF ? 1 : 0;
    OW_LastError = OW_OK;
    return true;
}

bool OW_ReadBytes(OWireLink& link, uint8_t* buf, int count, int slot) {
    if (!buf || count <= 0 || count >= OW_MAX_BLOCK) {
        OW_LastError = OW_ERR_PARAM;
        return false;
    }
    // Reading is writing all-ones slots and decoding what the devices made of them.
    return WriteBlock(link, nullptr, count, slot, buf);
}
