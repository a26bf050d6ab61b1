// Serial port layer under the 1-Wire link: one interface, one backend file per platform
// (SerialPortPosix.cpp, SerialPortWin32.cpp), and the bus simulator's in-process port.
//
// Every call returns at once: reads take only characters already waiting, writes report how
// many characters the driver accepted. Nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Line settings asked for at open. The link always asks for 115200 8N1, no handshake, buffers
// of 255 characters; backends that cannot size their buffers ignore the two sizes.
struct SerialSettings {
    uint32_t Baud = 115200;
    char Parity = 'N';  // 'N', 'E' or 'O'
    uint8_t DataBits = 8;
    uint8_t StopBits = 1;    // 1 or 2
    bool Handshake = false;  // hardware or software flow control
    uint32_t InBuffer = 255;
    uint32_t OutBuffer = 255;
};

// The part of the line settings that changes while the port is open: the speed, and the
// DTR / RTS control modes (true = line held high).
struct LineSettings {
    uint32_t Baud = 115200;
    bool DtrHigh = true;
    bool RtsHigh = true;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Non-zero identifier of the open port (the descriptor or the OS handle).
    virtual int64_t Handle() const = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;

    // Sends count characters; returns how many were accepted (0..count), -1 on an error.
    virtual int Write(const uint8_t* data, int count) = 0;
    // Characters waiting in the input queue, -1 on an error.
    virtual int InputCount() = 0;
    // Reads up to count characters that are already waiting; returns how many, -1 on an error.
    virtual int Read(uint8_t* buf, int count) = 0;

    // Modem control lines. A port that has none (a pseudo-terminal) returns false; the link
    // ignores that.
    virtual bool SetDTR(bool high) = 0;
    virtual bool SetRTS(bool high) = 0;

    // Reads / applies the speed and the DTR / RTS control modes.
    virtual bool GetLineSettings(LineSettings& out) = 0;
    virtual bool SetLineSettings(const LineSettings& in) = 0;

    // The link's time base: a monotonic clock in whole milliseconds and a millisecond sleep.
    // Real ports use the system's steady clock; the simulator's port may run on virtual time.
    virtual uint64_t NowMs();
    virtual void SleepMs(uint32_t ms);

    // Waits until at least `need` characters wait, or until limitMs have passed on this port's
    // clock since `start`. Returns the count waiting then (-1 on an error). This default looks
    // at InputCount after each sleep of pollMs (none when 0); a real port waits on the
    // operating system's readiness instead, so the wait adds no latency and costs no CPU.
    virtual int WaitInput(int need, uint32_t limitMs, uint32_t pollMs, uint64_t start);

    // Asks the driver to hand input over at once instead of holding it for a latency timer (a
    // USB serial adapter's, 16 ms by default, is paid on every bus round trip). True when the
    // port runs at low latency now; false where the driver refuses or has no such setting (a
    // pseudo-terminal, a plain UART, Windows, whose FTDI driver keeps its latency timer in the
    // device's own settings), which is no fault: the port works as it did.
    virtual bool RequestLowLatency() { return false; }
    // Whether the driver now delivers input at low latency (false when it cannot say).
    virtual bool LowLatency() { return false; }
    // The adapter's latency timer in milliseconds as its driver reports it, -1 when it does not.
    virtual int LatencyMs() { return -1; }

    // True once the port has failed in a way that only a reopen can mend: its device hung up
    // or vanished (a USB adapter pulled, the far end of a pseudo-terminal closed).
    virtual bool Lost() const { return false; }

    // The device this port opened, links followed, for the operator's messages; empty when
    // there is none to name (the simulator's in-process port).
    virtual std::string Device() const { return {}; }
};

// A port that forwards every call to another one; wrappers override only what they watch.
class ForwardingSerialPort : public SerialPort {
public:
    explicit ForwardingSerialPort(std::unique_ptr<SerialPort> inner) : inner_(std::move(inner)) {}

    int64_t Handle() const override { return inner_->Handle(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    void Close() override { inner_->Close(); }
    int Write(const uint8_t* data, int count) override { return inner_->Write(data, count); }
    int InputCount() override { return inner_->InputCount(); }
    int Read(uint8_t* buf, int count) override { return inner_->Read(buf, count); }
    bool SetDTR(bool high) override { return inner_->SetDTR(high); }
    bool SetRTS(bool high) override { return inner_->SetRTS(high); }
    bool GetLineSettings(LineSettings& out) override { return inner_->GetLineSettings(out); }
    bool SetLineSettings(const LineSettings& in) override { return inner_->SetLineSettings(in); }
    uint64_t NowMs() override { return inner_->NowMs(); }
    void SleepMs(uint32_t ms) override { inner_->SleepMs(ms); }
    int WaitInput(int need, uint32_t limitMs, uint32_t pollMs, uint64_t start) override {
        return inner_->WaitInput(need, limitMs, pollMs, start);
    }
    bool RequestLowLatency() override { return inner_->RequestLowLatency(); }
    bool LowLatency() override { return inner_->LowLatency(); }
    int LatencyMs() override { return inner_->LatencyMs(); }
    bool Lost() const override { return inner_->Lost(); }
    std::string Device() const override { return inner_->Device(); }

private:
    std::unique_ptr<SerialPort> inner_;
};

// The time one character takes on the line, in microseconds (rounded up): start bit, data,
// parity and stop bits at baud. 0 for a speed of 0.
uint32_t SerialCharacterUs(uint32_t baud, int bitsPerCharacter);
inline int SerialBitsPerCharacter(const SerialSettings& s) {
    return 1 + s.DataBits + (s.Parity == 'N' ? 0 : 1) + s.StopBits;
}

// The system's monotonic clock (whole milliseconds) and sleep.
uint64_t SystemNowMs();
void SystemSleepMs(uint32_t ms);

// Opens a port by name; nullptr on failure. Names: "COM" + number, or a device path.
using SerialOpener =
    std::function<std::unique_ptr<SerialPort>(const std::string& name, const SerialSettings&)>;

// The platform backend (POSIX termios or Win32): opens the device SerialDevicePath gives; a
// failure leaves SerialLastOpenFailure saying which device and why.
std::unique_ptr<SerialPort> SerialOpen(const std::string& name, const SerialSettings& settings,
                                       const std::filesystem::path& programDir);
// The backend's own open, one per platform file; the system's error code is left on failure.
std::unique_ptr<SerialPort> SerialOpenDevice(const std::string& name, const SerialSettings& settings,
                                             const std::filesystem::path& programDir);

// The device a port name opens on this platform. POSIX: "COMn" is <programDir>/ports/COMn
// when that entry exists (an empty programDir: the current folder), else /dev/ttyS<n-1>; any
// other name is used as it stands. Windows: "COMn" is \\.\COMn, programDir unused.
std::string SerialDevicePath(const std::string& name, const std::filesystem::path& programDir);

// POSIX: true when name is "COMn" and <programDir>/ports/COMn does not exist, so that the name
// falls back to /dev/ttyS<n-1>. Windows: always false.
bool SerialNameFallsBack(const std::string& name, const std::filesystem::path& programDir);

// The kernel's list of the system's console devices ("tty0 ttyS0").
inline constexpr const char* kSerialConsoleList = "/sys/class/tty/console/active";
// POSIX: true when device (links followed) is the same character device as /dev/console or as
// one of the consoles named in consoleList. SerialOpen never opens one: the bus traffic would go
// to the system's console. Windows: always false.
bool SerialIsSystemConsole(const std::string& device, const std::filesystem::path& consoleList = kSerialConsoleList);

// Why the last SerialOpen on this thread refused a device that is there.
enum : int { SerialRefusedNone = 0,
             SerialRefusedConsole = 1 };
extern thread_local int SerialLastRefusal;

// The device and the system's reason when the last open on this thread by the platform backend
// failed ("/dev/ttyS4: нет такого устройства"); empty after an open that worked or one made by
// another opener (the simulator's).
extern thread_local std::string SerialLastOpenFailure;
// The reason for the system error code the backend's failed open left (errno, GetLastError).
std::string SerialLastSystemErrorText();

// Parses "COM" + decimal number (case-insensitive); 0 when the name is not of that form.
int SerialComNumber(const std::string& name);
