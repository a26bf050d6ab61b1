// Win32 serial backend: CreateFileW on \\.\COMn, GetCommState/SetCommState, ClearCommError
// for the input count, comm timeouts for the wait, EscapeCommFunction for DTR/RTS. Built on
// Windows only.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <deque>

#include "onewire/SerialPort.h"

namespace {

constexpr DWORD kWriteTimeoutMs = 500;
// A gap between two characters of one block longer than this ends a wait's read early; the
// wait then looks again (a USB adapter delivers in packets).
constexpr DWORD kCharGapMs = 5;
// The last characters of a wait are left to ReadFile, which returns at their arrival.
constexpr int kPollTail = 2;
// How late a waitable timer may fire.
constexpr uint64_t kTimerMarginUs = 1000;
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803), absent from older headers.
constexpr DWORD kHighResolutionTimer = 0x00000002;

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(HANDLE h, HANDLE claim)
        : h_(h), claim_(claim), timer_(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (GetCommState(h_, &dcb)) NoteSpeed(dcb);
    }
    ~Win32SerialPort() override {
        Close();
        if (timer_) CloseHandle(timer_);
    }

    int64_t Handle() const override { return int64_t(reinterpret_cast<intptr_t>(h_)); }
    bool IsOpen() const override { return h_ != INVALID_HANDLE_VALUE; }

    void Close() override {
        if (h_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        CloseHandle(claim_);
    }

    int Write(const uint8_t* data, int count) override {
        DWORD done = 0;
        if (!IsOpen() || !WriteFile(h_, data, DWORD(count), &done, nullptr)) return -1;
        return int(done);
    }

    int InputCount() override {
        DWORD errors = 0;
        COMSTAT st{};
        if (!IsOpen() || !ClearCommError(h_, &errors, &st)) return -1;
        return int(rx_.size() + st.cbInQue);
    }

    int Read(uint8_t* buf, int count) override {
        if (!IsOpen()) return -1;
        int got = 0;
        while (got < count && !rx_.empty()) {
            buf[got++] = rx_.front();
            rx_.pop_front();
        }
        // Only what the driver holds already, so that the read never waits.
        DWORD errors = 0;
        COMSTAT st{};
        if (!ClearCommError(h_, &errors, &st)) return got ? got : -1;
        const DWORD want = std::min<DWORD>(DWORD(count - got), st.cbInQue);
        if (want == 0) return got;
        DWORD done = 0;
        if (!ReadFile(h_, buf + got, want, &done, nullptr)) return got ? got : -1;
        return got + int(done);
    }

    // The missing characters are on their way, a character time each: the wait first sleeps
    // until all but the last kPollTail should be in (on a high-resolution timer, where Windows has one), then lets one ReadFile
    // take the rest, which returns once those characters are in, or a little after they stop
    // coming, or at the limit. A transaction thus costs a few wake-ups and no CPU.
    int WaitInput(int need, uint32_t limitMs, uint32_t, uint64_t start) override {
        bool onTheirWay = true;
        for (;;) {
            const int n = InputCount();
            if (n < 0 || n >= need) return n;
            const uint64_t elapsed = NowMs() - start;
            if (elapsed >= limitMs) return n;
            const DWORD left = DWORD(limitMs - elapsed);
            if (onTheirWay && need - n > kPollTail) {
                SleepForCharacters(need - n - kPollTail, left);
                onTheirWay = false;
                continue;
            }
            if (!SetReadTimeout(left)) return -1;
            uint8_t buf[512];
            const DWORD want = std::min<DWORD>(DWORD(need - n), DWORD(sizeof buf));
            DWORD got = 0;
            if (!ReadFile(h_, buf, want, &got, nullptr)) return -1;
            rx_.insert(rx_.end(), buf, buf + got);
            onTheirWay = got > 0;
        }
    }

    bool SetDTR(bool high) override { return IsOpen() && EscapeCommFunction(h_, high ? SETDTR : CLRDTR); }
    bool SetRTS(bool high) override { return IsOpen() && EscapeCommFunction(h_, high ? SETRTS : CLRRTS); }

    bool GetLineSettings(LineSettings& out) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!IsOpen() || !GetCommState(h_, &dcb)) return false;
        out.Baud = dcb.BaudRate;
        out.DtrHigh = dcb.fDtrControl == DTR_CONTROL_ENABLE;
        out.RtsHigh = dcb.fRtsControl == RTS_CONTROL_ENABLE;
        return true;
    }

    bool SetLineSettings(const LineSettings& in) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!IsOpen() || !GetCommState(h_, &dcb)) return false;
        dcb.BaudRate = in.Baud;
        dcb.fDtrControl = in.DtrHigh ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = in.RtsHigh ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        if (!SetCommState(h_, &dcb)) return false;
        NoteSpeed(dcb);
        return true;
    }

    // The character time of the line as dcb sets it.
    void NoteSpeed(const DCB& dcb) {
        SerialSettings framing;
        framing.DataBits = dcb.ByteSize;
        framing.Parity = dcb.Parity == NOPARITY ? 'N' : 'E';
        framing.StopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
        charUs_ = SerialCharacterUs(dcb.BaudRate, SerialBitsPerCharacter(framing));
    }

private:
    // Sleeps for the time `chars` characters need on the line, at most limitMs. Sleep() would
    // round up to the system's timer period (often 15.6 ms), longer than most transactions:
    // without a high-resolution timer the wait goes straight to ReadFile.
    void SleepForCharacters(int chars, DWORD limitMs) {
        if (!timer_) return;
        uint64_t us = std::min<uint64_t>(uint64_t(chars) * charUs_, uint64_t(limitMs) * 1000u);
        // A timer may still fire up to a millisecond late (Wine's do): wake that much early and
        // let ReadFile, which returns at the arrival, take the rest; shorter waits go to it at
        // once.
        if (us <= kTimerMarginUs) return;
        us -= kTimerMarginUs;
        LARGE_INTEGER due;
        due.QuadPart = -LONGLONG(us * 10);  // relative, in 100 ns
        if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE))
            WaitForSingleObject(timer_, limitMs + 1);
    }

    // Reads wait up to ms in all, and end when the characters stop coming for a few ms.
    bool SetReadTimeout(DWORD ms) {
        if (ms == readTimeoutMs_) return true;
        COMMTIMEOUTS to{};
        to.ReadIntervalTimeout = kCharGapMs;
        to.ReadTotalTimeoutConstant = ms;
        to.WriteTotalTimeoutConstant = kWriteTimeoutMs;
        if (!SetCommTimeouts(h_, &to)) return false;
        readTimeoutMs_ = ms;
        return true;
    }

    HANDLE h_;
    HANDLE claim_;
    HANDLE timer_;             // high-resolution waitable timer; null where Windows has none
    uint32_t charUs_ = 0;      // one character on the line at the current speed
    DWORD readTimeoutMs_ = 0;  // 0: the open's timeouts (reads return at once)
    std::deque<uint8_t> rx_;   // taken off the driver while waiting, not yet read
};

// One user of the bus at a time, as flock gives on POSIX. Windows' own serial drivers refuse a
// second open, but not every COM port does (Wine's do not): a named object per port, which
// exists while some process has the port open and vanishes with that process.
HANDLE ClaimPort(const std::string& path) {
    std::wstring name = L"Local\\stillctl-serial-";
    for (char c : path) name += c == '\\' ? L'_' : wchar_t(std::toupper(static_cast<unsigned char>(c)));
    HANDLE claim = CreateMutexW(nullptr, FALSE, name.c_str());
    if (claim && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        SetLastError(ERROR_ACCESS_DENIED);  // what Windows says of a port in use
        return nullptr;
    }
    return claim;
}

}  // namespace

std::string SerialDevicePath(const std::string& name, const std::filesystem::path&) {
    const int n = SerialComNumber(name);
    if (n <= 0) return name;
    return "\\\\.\\COM" + std::to_string(n);
}

// COMn is the system's own name for its port: nothing to fall back to, and no console among them.
bool SerialNameFallsBack(const std::string&, const std::filesystem::path&) { return false; }
bool SerialIsSystemConsole(const std::string&, const std::filesystem::path&) { return false; }

std::unique_ptr<SerialPort> SerialOpenDevice(const std::string& name, const SerialSettings& s,
                                             const std::filesystem::path& programDir) {
    SerialLastRefusal = SerialRefusedNone;
    const std::string path = SerialDevicePath(name, programDir);
    HANDLE claim = ClaimPort(path);
    if (!claim) return nullptr;
    const int wlen = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (wlen <= 0) {
        CloseHandle(claim);
        return nullptr;
    }
    std::wstring wpath(size_t(wlen), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wpath.data(), wlen);
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        CloseHandle(claim);
        SetLastError(why);
        return nullptr;
    }

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool ok = SetupComm(h, s.InBuffer, s.OutBuffer) && GetCommState(h, &dcb);
    if (ok) {
        dcb.BaudRate = s.Baud;
        dcb.ByteSize = s.DataBits;
        dcb.Parity = s.Parity == 'E' ? EVENPARITY : s.Parity == 'O' ? ODDPARITY
                                                                    : NOPARITY;
        dcb.StopBits = s.StopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = s.Parity != 'N';
        dcb.fOutxCtsFlow = s.Handshake;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = s.Handshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        ok = SetCommState(h, &dcb) != 0;
    }
    if (ok) {
        // Reads return at once with what is waiting; writes may not stall the thread.
        COMMTIMEOUTS to{};
        to.ReadIntervalTimeout = MAXDWORD;
        to.WriteTotalTimeoutConstant = kWriteTimeoutMs;
        ok = SetCommTimeouts(h, &to) != 0;
    }
    if (!ok) {
        const DWORD why = GetLastError();
        CloseHandle(h);
        CloseHandle(claim);
        SetLastError(why);
        return nullptr;
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return std::make_unique<Win32SerialPort>(h, claim);
}

#endif  // _WIN32

std::string SerialLastSystemErrorText() {
    const DWORD e = GetLastError();
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "нет такого порта";
        case ERROR_ACCESS_DENIED: return "нет доступа: порт занят другой программой";
        case ERROR_SHARING_VIOLATION: return "порт занят другой программой";
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_GEN_FAILURE: return "устройство не подключено";
        default: return "ошибка Windows " + std::to_string(e);
    }
}
