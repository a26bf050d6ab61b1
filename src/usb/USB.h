// Output link: turns ProgVar.Logic into the 16-bit output word and sends it to the USB output
// device as a 3-byte report (report ID 0, low byte, high byte), and watches the device being
// plugged in and pulled out.
//
// Two forms of one set of rules. OutputLink does everything on the caller's thread. The
// program uses OutputThread: the main thread builds the word and keeps the cadence and the
// PWM count, and a thread of the link's own writes the reports and enumerates the devices, so
// a device that stops taking reports (a write blocks up to the kernel's USB timeout) or a slow
// enumeration never holds up the control tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/WorkerThread.h"
#include "usb/HID_Module.h"

struct Plant;
class EventPoster;

inline constexpr uint16_t kOutputVendorId = 0x18E0;
inline constexpr uint16_t kOutputProductId = 0x5B2A;

// Which of several such devices a link drives: 0 .. kOutputMaxDeviceIndex in the order they
// are found. A number outside that range drives none: wrapping it could land on another
// plant's device.
inline constexpr int kOutputMaxDeviceIndex = kHidMaxExamined - 1;
inline constexpr uint16_t kOutputNoDevice = 0xFFFF;
inline uint16_t OutputDeviceIndex(int32_t setting) {
    return setting >= 0 && setting <= kOutputMaxDeviceIndex ? static_cast<uint16_t>(setting) : kOutputNoDevice;
}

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
    uint16_t DeviceIndex = 0;   // which of several such devices (0: the first)
    std::string DevicePort;     // or the one in this USB socket, when set
    HID_Handle Handle;          // null: not connected
    bool KnownPresent = false;  // presence seen at the last check
    int CheckDivider = kPresenceCheckEvery;
    int Heartbeat = 0;      // 0..49
    int WriteFailures = 0;  // consecutive, 0..99
    bool Busy = false;      // an exchange is running
};

// One exchange on the caller's thread: presence watch, report, messages through LogMessage.
// A call made while an exchange is still running (a modal box inside a log message keeps
// timer events flowing) returns at once.
// Advances Col1.CounterPWM once, after the word is built, connected or not.
void OutputExchange(Plant& p, OutputLink& link);
// Shut-down: closes the device; nothing more is sent.
void OutputClose(OutputLink& link);

// The word of the program state, without the heartbeat bit (that one counts reports, so the
// side that writes them adds it).
uint16_t OutputStateWord(const Plant& p);

// The link on a thread of its own. The main thread hands over the newest word every 94 ms and
// never waits: a word the device has not taken yet is replaced by the newer one, so the device
// always gets the latest state. Presence checks asked for meanwhile are merged into one. The
// messages ("Подключено ...", "Отключено ...", "Ошибка передачи данных ...") are posted to the
// main thread in the order they arise, with the levels and the counting of OutputLink; a
// replaced word counts as one more exchange that did not reach the device, so a device that
// hangs is reported as soon as one that fails at once.
class OutputThread {
public:
    static constexpr std::chrono::milliseconds kStopWait{1000};

    // The backend must outlive the thread, also one that Stop had to leave behind.
    OutputThread(HidBackend& backend, EventPoster* poster);
    ~OutputThread();
    OutputThread(const OutputThread&) = delete;
    OutputThread& operator=(const OutputThread&) = delete;

    // Which of several output devices of this kind the link drives: the one in the USB socket
    // devicePort when that is set, else the deviceIndex-th that opens (0: the first).
    bool Start(uint16_t deviceIndex = 0, const std::string& devicePort = {});
    // Main thread, every exchange: the state word, and whether this exchange checks presence.
    void Hand(uint16_t stateWord, bool checkPresence);
    // True once every handed word has been dealt with (for tests and the benchmark).
    bool WaitIdle(std::chrono::milliseconds wait);
    // Closes the device on the link's thread and ends it; nothing more is sent. False when the
    // thread is still inside a device call after wait: it is left to finish on its own and
    // posts nothing more.
    bool Stop(std::chrono::milliseconds wait = kStopWait);
    // Reports the thread has taken from its hands (tests).
    int64_t Written() const;

    // Main-thread side of the exchange.
    int CheckDivider = kPresenceCheckEvery;
    bool Busy = false;

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    WorkerThread thread_;
};

// One exchange of the program: the presence-check cadence, the word and the PWM count stay
// on the calling (main) thread; the device work is handed to the link's thread.
void OutputExchange(Plant& p, OutputThread& link);
// Shut-down: the device is closed by the link's thread; false when it had to be left behind.
bool OutputClose(OutputThread& link);
