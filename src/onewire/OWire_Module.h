// OWire: a 1-Wire bus master on an ordinary serial port through a passive adapter
// (the port's TX and RX joined, every character comes back as its echo).
//
// Link layer: a reset is one 0xF0 at 9600 baud, every bit slot one character at 115200 baud
// (0xFF = write-1 / read slot, 0x00 = write-0 slot). Network layer: CRC-8, ROM search,
// MATCH ROM, CONVERT T, READ SCRATCHPAD and the temperature decode.
//
// All calls block until their echoes are in (or a short time limit passes) and never throw.
// Results come back as the return value plus this thread's OW_LastError. Every bus operation
// takes the link it runs on first; the slot numbers are handles within that link. A link's
// ports are used by one thread at a time (the acquisition thread); there is no lock on them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ConstStruct.h"
#include "onewire/SerialPort.h"

// ---- Errors: the last result of this thread -------------------------------------------------
enum : int {
    OW_OK = 0,
    OW_ERR_PORT = 1,         // slot holds no open port, or opening failed
    OW_ERR_NO_PRESENCE = 2,  // a reset got its echo unchanged: nobody on the bus
    OW_ERR_IO = 3,           // characters not accepted, echoes missing / too many, read failed
    OW_ERR_SPEED = 4,        // reading or applying the line settings failed
    OW_ERR_NO_RESPONSE = 5,  // ROM search: a bit and its complement both read 1
    OW_ERR_PARAM = 6,        // null buffer, length or slot out of range, allocation failed
    OW_ERR_SEARCH_END = 7,   // ROM search: the previous call returned the last device
};
extern thread_local int OW_LastError;

// ---- Link options ---------------------------------------------------------------------------
enum : unsigned {
    OW_FLAG_SLEEP = 1,       // wait loops sleep 1 ms (bit slots) / 2 ms (blocks) per poll
    OW_FLAG_LINES_LOW = 2,   // DTR/RTS held low while open, raised at close
    OW_FLAG_LINES_FREE = 4,  // DTR/RTS never driven
};

// ---- Port slots -----------------------------------------------------------------------------
inline constexpr int OW_SLOT_COUNT = 1000;  // slots 0..999
inline constexpr int OW_BUS_SLOT = 2;       // the one bus this program uses

// ---- The link -------------------------------------------------------------------------------
// A bus master's whole state: its port slots, its options, the opener its ports come from and
// the program folder that maps COM names. Links share nothing, so two of them (two buses, two
// tests) never meet. Its ports go when it goes; it cannot be copied or moved, since a thread
// may be working on it.
class OWireLink {
public:
    // An empty opener means the platform backend, SerialOpen, with programDir for COM names
    // (empty: the current folder).
    explicit OWireLink(SerialOpener opener = {}, std::filesystem::path programDir = {});
    // Closes every open slot as OW_Close does (lines first), leaving OW_LastError alone.
    ~OWireLink();
    OWireLink(const OWireLink&) = delete;
    OWireLink& operator=(const OWireLink&) = delete;

    const std::filesystem::path& ProgramDir() const { return programDir_; }

private:
    friend struct OWireLinkAccess;  // the link layer's own code
    std::atomic<unsigned> flags_{0};
    std::mutex openerMutex_;  // the opener may be replaced while another thread opens
    SerialOpener opener_;
    const std::filesystem::path programDir_;
    std::array<std::unique_ptr<SerialPort>, OW_SLOT_COUNT> slots_;
};

unsigned OW_GetFlags(const OWireLink& link);
void OW_SetFlags(OWireLink& link, unsigned flags);

// Timing, in whole milliseconds of the port's monotonic clock.
inline constexpr uint32_t OW_SETTLE_MS = 20;  // after raising DTR/RTS at open
inline constexpr uint32_t OW_PRESENCE_WAIT_MS = 32;
inline constexpr uint32_t OW_BIT_WAIT_MS = 36;
inline constexpr uint32_t OW_BLOCK_WAIT_BASE_MS = 36;  // block of n bytes: 2*n + 36
inline constexpr uint32_t OW_PRESENCE_POLL_MS = 2;     // always
inline constexpr uint32_t OW_BIT_POLL_MS = 1;          // with OW_FLAG_SLEEP
inline constexpr uint32_t OW_BLOCK_POLL_MS = 2;        // with OW_FLAG_SLEEP
inline constexpr uint32_t OW_BAUD_SLOT = 115200;
inline constexpr uint32_t OW_BAUD_RESET = 9600;
inline constexpr int OW_MAX_BLOCK = 1000000;  // byte blocks: 0 < count < this

// Replaces the link's opener for the ports it opens from now on; an empty one means the
// platform backend. Tests and tools put the simulator or a wrapper here.
void OW_SetPortOpener(OWireLink& link, SerialOpener opener);

// The port's time base (virtual for the simulator's port); the system clock when the slot
// holds no open port.
uint64_t OW_NowMs(OWireLink& link, int slot);
void OW_Sleep(OWireLink& link, int slot, uint32_t ms);

// Opens name ("COM" + number, or a device path) on slot, closing the slot first.
// Non-zero port handle on success; 0 on failure (OW_ERR_PORT, or OW_ERR_PARAM for a bad slot).
int64_t OW_Open(OWireLink& link, const std::string& name, int slot);
// True when an open port was closed; false with OW_ERR_PORT otherwise.
bool OW_Close(OWireLink& link, int slot);
// True when the slot's port has hung up or its device vanished (SerialPort::Lost): it answers
// no more until it is closed and opened again. False for a healthy or a closed slot.
bool OW_PortLost(OWireLink& link, int slot);
// The device the slot's open port reached (SerialPort::Device); empty for a closed slot or a
// port that names none.
std::string OW_PortDevice(OWireLink& link, int slot);
// Returns slot. OW_OK (and pending input discarded) when the slot holds an open port, else
// OW_ERR_PORT.
int OW_CheckPort(OWireLink& link, int slot);
// Reads and drops everything waiting. Leaves OW_LastError alone.
void OW_FlushInput(OWireLink& link, int slot);
// Speed switch keeping DTR/RTS at their chosen level. True with OW_OK; false with OW_ERR_SPEED
// when the line settings cannot be read or applied; false with the error untouched when the
// slot is closed.
bool OW_SetSpeed(OWireLink& link, int slot, uint32_t baud);
// Reset pulse; true when a presence pulse was seen. Back at 115200 baud afterwards.
bool OW_Reset(OWireLink& link, int slot);

// Bit-slot modes.
enum : int {
    OW_MODE_WAIT = 1,     // wait for the echo
    OW_MODE_CONSUME = 2,  // OW_WriteBit: drop one waiting echo
    OW_MODE_DISCARD = 2,  // OW_ReadBit: discard pending input first
    OW_MODE_SEND = 4,     // OW_ReadBit: send the read slot first
};
// One write slot (only bit 0 of bit counts). Leaves OW_LastError alone.
void OW_WriteBit(OWireLink& link, uint8_t bit, int slot, int mode);
// One read slot: 0 or 1; on an error 1 with OW_ERR_IO (OW_ERR_PORT for a closed slot); callers
// act on the error, not on the bit.
uint8_t OW_ReadBit(OWireLink& link, int slot, int mode);
// Eight slots, least significant bit first: the byte the bus carried. 0 when the port check
// fails, 0xFF on a later failure.
uint8_t OW_TouchByte(OWireLink& link, uint8_t byte, int slot);
// A block of count bytes, all slots in one write, one wait for all echoes.
bool OW_WriteBytes(OWireLink& link, const uint8_t* data, int count, int slot);
// A single byte given by value (0x00 included).
bool OW_WriteBytes(OWireLink& link, uint8_t value, int slot);
// count bytes of read slots into buf.
bool OW_ReadBytes(OWireLink& link, uint8_t* buf, int count, int slot);
// count bytes sent as slots in one write (0xFF bytes are read slots); data is replaced by what
// the bus carried. A command and its answer in one round trip.
bool OW_TouchBytes(OWireLink& link, uint8_t* data, int count, int slot);
// count single slots (bits[i] 1: write-1 / read slot, 0: write-0) in one write and one wait;
// out[i] is 1 where the bus carried a 1. 0 < count <= OW_MAX_TOUCH_BITS.
inline constexpr int OW_MAX_TOUCH_BITS = 64;
bool OW_TouchBits(OWireLink& link, const uint8_t* bits, int count, uint8_t* out, int slot);

// ---- Network operations ---------------------------------------------------------------------
inline constexpr uint8_t OW_CMD_SEARCH_ROM = 0xF0;
inline constexpr uint8_t OW_CMD_MATCH_ROM = 0x55;
inline constexpr uint8_t OW_CMD_CONVERT_T = 0x44;
inline constexpr uint8_t OW_CMD_READ_SCRATCHPAD = 0xBE;

// Power-on value of the sensors (85.0 C), never taken as a temperature.
inline constexpr int16_t OW_POWER_ON_TERMO = 850;

// ROM search state of this thread.
struct OW_SearchStateRec {
    int32_t LastDiscrepancy = 0;  // highest bit (1..64) where the last pass took 0 at a conflict
    uint8_t LastDeviceFlag = 0;   // 1 after the pass that returned the last device
    uint8_t ROM[8] = {};          // code of the last pass
};
extern thread_local OW_SearchStateRec OW_SearchState;

// 64-bit ID (byte 0 = family code in the low byte) <-> ROM code in bus order.
int64_t OW_ToID(const OW_SN& sn);
OW_SN OW_ToSN(int64_t id);

// 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, LSB first). OW_ERR_PARAM and 0 for null / count <= 0.
uint8_t OW_CRC8(const uint8_t* data, int count);

void OW_SearchReset();
// Next ROM code into rom (8 bytes). False at the end (OW_ERR_SEARCH_END), on an empty bus
// (OW_ERR_NO_PRESENCE) or on any failure.
bool OW_SearchNext(OWireLink& link, uint8_t* rom, int slot);
// Reset + MATCH ROM + the 8 ROM bytes.
bool OW_MatchROM(OWireLink& link, const OW_SN& rom, int slot);
// CONVERT T to the selected device, then sleeps waitMs when above 0.
bool OW_ConvertT(OWireLink& link, int waitMs, int slot);
// READ SCRATCHPAD from the selected device into buf (9 bytes).
bool OW_ReadScratchpad(OWireLink& link, uint8_t* buf, int slot);

// Family 0x28 or 0x10.
bool IsTermoSensor(const OW_SN& rom);
bool IsTermoSensor(int64_t id);

// Most search passes one enumeration makes. A bus whose data line is held low reads 0 in every
// slot, so each pass "finds" another code; this ends it. Far above any bus of this plant.
inline constexpr int OW_FIND_MAX_PASSES = 64;

// An enumeration of the bus carried out one pass (one device) at a time, so that other bus work
// can run between two passes: each pass starts with a reset and runs on this object's own
// search state. The rules are FindDevices's (below).
class OW_DeviceSearch {
public:
    OW_DeviceSearch();
    // One pass. True when the enumeration goes on; false once it has ended (now or before):
    // Found() is then complete and Error() says how it ended. Sets OW_LastError.
    bool Step(OWireLink& link, int slot);
    bool Done() const { return done_; }
    int Passes() const { return passes_; }
    const std::vector<int64_t>& Found() const { return found_; }
    // OW_ERR_SEARCH_END (clean end), OW_ERR_NO_PRESENCE (empty bus) or the failure.
    int Error() const { return error_; }

private:
    bool Finish(int error);
    OW_SearchStateRec state_;
    std::unordered_set<int64_t> seen_;
    std::vector<int64_t> found_;
    int passes_ = 0;
    int error_ = OW_OK;
    bool done_ = false;
};

// Every valid device on the bus (ID not 0, ROM CRC right), in search order. Runs without
// OW_FLAG_SLEEP and restores the options. Ends at the end of the search, at any failure, at a
// held-low line (a pass yielding the zero code with a conflict at bit 64), at a code already
// seen in this enumeration, or after OW_FIND_MAX_PASSES passes; the last three set OW_ERR_IO.
// Afterwards OW_LastError is OW_ERR_SEARCH_END (clean end), OW_ERR_NO_PRESENCE (empty bus) or the
// failure; the list holds what was found until then. cancel, when given, is asked before each
// pass: true ends the enumeration there, leaving OW_OK (a pass on a slow adapter takes seconds).
std::vector<int64_t> FindDevices(OWireLink& link, int slot, const std::function<bool()>& cancel = {});

// MATCH ROM + CONVERT T without waiting. The command, the code and CONVERT T go out as one block
// after the reset (two round trips in all).
bool StartConversion(OWireLink& link, const OW_SN& rom, int slot);

enum class ReadOutcome : uint8_t { Failure,
                                   PowerOn,
                                   Value };
struct SensorReading {
    ReadOutcome Outcome = ReadOutcome::Failure;
    int16_t Termo = 0;  // tenths of a degree, valid for Value (850 for PowerOn)
};
// MATCH ROM + READ SCRATCHPAD, CRC check, decode. As above, one block after the reset. An
// all-zero scratchpad (a data line held low) is a failure with OW_ERR_IO.
SensorReading ReadSensor(OWireLink& link, const OW_SN& rom, int slot);

// Scratchpad bytes 0-1 as tenths of a degree: 1/16 C per count for family 0x28, 1/2 C for
// any other; single precision, rounded to nearest even.
int16_t DecodeTermo(uint8_t family, const uint8_t* scratchpad);

// "28-0000003D2C1B-7F": family, serial bytes last to first, CRC; upper-case hex.
std::string OW_IdText(const OW_SN& rom);
