// Output link: turns ProgVar.Logic into the 16-bit output word and sends it to the USB output
// device as a 3-byte report (report ID 0, low byte, high byte), and watches the device being
// plugged in and pulled out. Main thread only.
#pragma once

#include <cstdint>

#include "usb/HID_Module.h"

struct Plant;

inline constexpr uint16_t kOutputVendorId = 0x18E0;
inline constexpr uint16_t kOutputProductId = 0x5B2A;

// Output word bits.
enum : uint16_t {
    OutHeartbeat = 0x0001,
    OutColumn1 = 0x0002,
    OutValve1 = 0x0004,
    OutValve2 = 0x0008,
    OutValve3 = 0x0010,
    OutColumn2 = 0x0020,
    OutMashMax = 0x0040,
    OutMashMin = 0x0080,
    OutSensor6 = 0x0100,
    OutAlarm = 0x0200,
    OutValve0 = 0x0400,
};

// Presence check every this many exchanges (the first exchange checks at once).
inline constexpr int kPresenceCheckEvery = 10;
// Heartbeat cycle: the bit is on in the last kHeartbeatOn exchanges of every kHeartbeatCycle.
inline constexpr int kHeartbeatCycle = 50;
inline constexpr int kHeartbeatOn = 5;
// One message per this many consecutive failed writes.
inline constexpr int kWriteFailuresReported = 100;

// The link's state. The backend is injected (HidapiBackend in the program) and must outlive
// the link.
struct OutputLink {
    explicit OutputLink(HidBackend& b) : backend(&b) {}
    OutputLink(const OutputLink&) = delete;
    OutputLink& operator=(const OutputLink&) = delete;
    ~OutputLink() { HID_Close(Handle); }

    HidBackend* backend;
    HID_Handle Handle;                         // null: not connected
    bool KnownPresent = false;                 // presence seen at the last check
    int CheckDivider = kPresenceCheckEvery;
    int Heartbeat = 0;                         // 0..49
    int WriteFailures = 0;                     // consecutive, 0..99
    bool Busy = false;                         // an exchange is running
};

// One exchange: the handler of timer 1 (94 ms). A call made while an exchange is still running
// (a modal box inside a log message keeps timer events flowing) returns at once.
// Advances Col1.CounterPWM once, after the word is built, connected or not.
void OutputExchange(Plant& p, OutputLink& link);
// Shut-down: closes the device; nothing more is sent.
void OutputClose(OutputLink& link);
