// Win32 serial backend: CreateFileW on \\.\COMn, GetCommState/SetCommState, ClearCommError
// for the input count, EscapeCommFunction for DTR/RTS. Built on Windows only.
#ifdef _WIN32

#include <windows.h>

#include <cctype>

#include "onewire/SerialPort.h"

namespace {

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(HANDLE h, HANDLE claim) : h_(h), claim_(claim) {}
    ~Win32SerialPort() override { Close(); }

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
        return int(st.cbInQue);
    }

    int Read(uint8_t* buf, int count) override {
        DWORD done = 0;
        if (!IsOpen() || !ReadFile(h_, buf, DWORD(count), &done, nullptr)) return -1;
        return int(done);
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
        return SetCommState(h_, &dcb) != 0;
    }

private:
    HANDLE h_;
    HANDLE claim_;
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
        SetLastError(ERROR_ACCESS_DENIED);   // what Windows says of a port in use
        return nullptr;
    }
    return claim;
}

}  // namespace

std::string SerialDevicePath(const std::string& name) {
    const int n = SerialComNumber(name);
    if (n <= 0) return name;
    return "\\\\.\\COM" + std::to_string(n);
}

std::unique_ptr<SerialPort> SerialOpen(const std::string& name, const SerialSettings& s) {
    const std::string path = SerialDevicePath(name);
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
        dcb.Parity = s.Parity == 'E' ? EVENPARITY : s.Parity == 'O' ? ODDPARITY : NOPARITY;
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
        to.WriteTotalTimeoutConstant = 500;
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
