// POSIX serial backend: termios raw mode, FIONREAD, poll(), TIOCMBIS/TIOCMBIC.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "onewire/SerialPort.h"

namespace {

struct BaudEntry {
    uint32_t baud;
    speed_t code;
};
constexpr BaudEntry kBauds[] = {
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
};

bool BaudCode(uint32_t baud, speed_t& code) {
    for (const auto& e : kBauds)
        if (e.baud == baud) {
            code = e.code;
            return true;
        }
    return false;
}

uint32_t BaudValue(speed_t code) {
    for (const auto& e : kBauds)
        if (e.code == code) return e.baud;
    return 0;
}

// The last characters of a wait are waited for on poll(), which wakes at their arrival,
// rather than slept for, which would overshoot it by the timer's slack.
constexpr int kPollTail = 2;

// Input is drained from the driver into rx_ while waiting, so that poll() sleeps until the next
// characters arrive instead of waking at once for those already there.
class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(int fd, std::string device) : fd_(fd), device_(std::move(device)) { NoteSpeed(); }
    ~PosixSerialPort() override { Close(); }

    int64_t Handle() const override { return fd_; }
    bool IsOpen() const override { return fd_ >= 0; }
    bool Lost() const override { return lost_; }
    std::string Device() const override { return device_; }

    void Close() override {
        if (fd_ < 0) return;
        ::close(fd_);  // also drops the lock
        fd_ = -1;
        rx_.clear();
    }

    int Write(const uint8_t* data, int count) override {
        if (fd_ < 0) return -1;
        int done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, data + done, size_t(count - done));
            if (n > 0) {
                done += int(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: the driver's buffer is full; report what it took rather than block.
            if (n < 0 && errno != EAGAIN) {
                NoteError(errno);
                return done ? done : -1;
            }
            break;
        }
        return done;
    }

    int InputCount() override {
        if (fd_ < 0) return -1;
        int n = 0;
        if (ioctl(fd_, FIONREAD, &n) != 0) {
            NoteError(errno);
            return -1;
        }
        return int(rx_.size()) + n;
    }

    int Read(uint8_t* buf, int count) override {
        if (fd_ < 0) return -1;
        int got = 0;
        while (got < count && !rx_.empty()) {
            buf[got++] = rx_.front();
            rx_.pop_front();
        }
        if (got == count) return got;
        const int n = ReadDriver(buf + got, count - got);
        if (n < 0) return got ? got : -1;
        return got + n;
    }

    // Right after a write, and after each arrival, the missing characters are on their way, a
    // character time each: the wait sleeps until all but the last kPollTail of them should be
    // in before it looks, instead of waking for every echo, and takes the last ones on poll().
    // When a sleep brought nothing (an adapter holding its echoes for its latency timer, a dead
    // line), it waits on poll() for the next arrival.
    int WaitInput(int need, uint32_t limitMs, uint32_t, uint64_t start) override {
        bool onTheirWay = true;
        for (;;) {
            if (fd_ < 0) return -1;
            const size_t before = rx_.size();
            if (Drain() < 0) return -1;
            const int n = int(rx_.size());
            if (n >= need) return n;
            const uint64_t elapsed = NowMs() - start;
            if (elapsed >= limitMs) return n;
            const uint32_t left = uint32_t(limitMs - elapsed);
            if ((onTheirWay || rx_.size() != before) && need - n > kPollTail) {
                SleepForCharacters(need - n - kPollTail, left);
                onTheirWay = false;
                continue;
            }
            const int r = PollInput(left);
            if (r < 0) return -1;
            if (r > 0) {  // hung up: what had come is all there is
                Drain();
                return int(rx_.size());
            }
            onTheirWay = true;
        }
    }

    bool RequestLowLatency() override {
#ifdef __linux__
        serial_struct ss{};
        if (fd_ < 0 || ioctl(fd_, TIOCGSERIAL, &ss) != 0) return false;  // a pseudo-terminal: ENOTTY
        if (ss.flags & ASYNC_LOW_LATENCY) return true;
        ss.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(fd_, TIOCSSERIAL, &ss) != 0) return false;
        return LowLatency();  // a driver may take the call and ignore the flag
#else
        return false;
#endif
    }

    bool LowLatency() override {
#ifdef __linux__
        serial_struct ss{};
        return fd_ >= 0 && ioctl(fd_, TIOCGSERIAL, &ss) == 0 && (ss.flags & ASYNC_LOW_LATENCY);
#else
        return false;
#endif
    }

    // A USB serial adapter's driver (ftdi_sio) shows its latency timer beside the device, in
    // /sys/class/tty/<name>/device/latency_timer; others say nothing.
    int LatencyMs() override {
#ifdef __linux__
        char dev[256];
        if (fd_ < 0 || ttyname_r(fd_, dev, sizeof dev) != 0) return -1;
        const std::string name = std::filesystem::path(dev).filename().string();
        std::ifstream f("/sys/class/tty/" + name + "/device/latency_timer");
        int ms = -1;
        if (!(f >> ms) || ms < 0) return -1;
        return ms;
#else
        return -1;
#endif
    }

    bool SetDTR(bool high) override { return Line(TIOCM_DTR, high, dtr_); }
    bool SetRTS(bool high) override { return Line(TIOCM_RTS, high, rts_); }

    bool GetLineSettings(LineSettings& out) override {
        termios t{};
        if (fd_ < 0 || tcgetattr(fd_, &t) != 0) {
            if (fd_ >= 0) NoteError(errno);
            return false;
        }
        out.Baud = BaudValue(cfgetospeed(&t));
        out.DtrHigh = dtr_;
        out.RtsHigh = rts_;
        return true;
    }

    bool SetLineSettings(const LineSettings& in) override {
        termios t{};
        speed_t code;
        if (fd_ < 0 || !BaudCode(in.Baud, code) || tcgetattr(fd_, &t) != 0) return false;
        if (cfgetospeed(&t) != code) {
            cfsetispeed(&t, code);
            cfsetospeed(&t, code);
            if (tcsetattr(fd_, TCSANOW, &t) != 0) {
                NoteError(errno);
                return false;
            }
            // tcsetattr succeeds when any part applied: check the speed took.
            termios check{};
            if (tcgetattr(fd_, &check) != 0 || cfgetospeed(&check) != code) return false;
            NoteSpeed();
        }
        if (in.DtrHigh != dtr_) SetDTR(in.DtrHigh);
        if (in.RtsHigh != rts_) SetRTS(in.RtsHigh);
        return true;
    }

private:
    // The character time of the line as it is set now.
    void NoteSpeed() {
        termios t{};
        if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return;
        SerialSettings framing;
        const tcflag_t size = t.c_cflag & CSIZE;
        framing.DataBits = size == CS5 ? 5 : size == CS6 ? 6
                                         : size == CS7   ? 7
                                                         : 8;
        framing.Parity = (t.c_cflag & PARENB) ? 'E' : 'N';
        framing.StopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
        charUs_ = SerialCharacterUs(BaudValue(cfgetospeed(&t)), SerialBitsPerCharacter(framing));
    }

    // Sleeps for the time `chars` characters need on the line at the port's speed, at most
    // limitMs.
    void SleepForCharacters(int chars, uint32_t limitMs) const {
        const uint64_t us = std::min<uint64_t>(uint64_t(chars) * charUs_, uint64_t(limitMs) * 1000u);
        if (us) std::this_thread::sleep_for(std::chrono::microseconds(us));
    }

    // Waits for input to arrive, at most limitMs: 0 on an arrival or at the limit, 1 when the
    // device hung up (the port is then lost), -1 on an error.
    int PollInput(uint32_t limitMs) {
        pollfd pfd{fd_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, int(limitMs));
        if (r < 0 && errno != EINTR) {
            NoteError(errno);
            return -1;
        }
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            lost_ = true;
            return 1;
        }
        return 0;
    }

    // Errors that mean the device is gone for good (hung up, unplugged, node removed).
    void NoteError(int e) {
        if (e == EIO || e == ENXIO || e == ENODEV || e == EBADF) lost_ = true;
    }

    int ReadDriver(uint8_t* buf, int count) {
        for (;;) {
            ssize_t n = ::read(fd_, buf, size_t(count));
            if (n >= 0) return int(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return 0;
            NoteError(errno);
            return -1;
        }
    }

    // Moves what the driver holds into rx_; -1 on an error.
    int Drain() {
        uint8_t buf[512];
        for (;;) {
            const int n = ReadDriver(buf, int(sizeof buf));
            if (n < 0) return -1;
            rx_.insert(rx_.end(), buf, buf + n);
            if (n < int(sizeof buf)) return 0;
        }
    }

    bool Line(int bit, bool high, bool& cache) {
        cache = high;
        if (fd_ < 0) return false;
        // A pseudo-terminal has no modem lines (ENOTTY); the caller ignores the result.
        return ioctl(fd_, high ? TIOCMBIS : TIOCMBIC, &bit) == 0;
    }

    int fd_;
    std::string device_;
    bool dtr_ = true;  // opening a tty raises both lines
    bool rts_ = true;
    bool lost_ = false;
    uint32_t charUs_ = 0;  // one character on the line at the current speed
    std::deque<uint8_t> rx_;
};

bool Configure(int fd, const SerialSettings& s) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    switch (s.DataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (s.Parity == 'E' || s.Parity == 'O') t.c_cflag |= PARENB;
    if (s.Parity == 'O') t.c_cflag |= PARODD;
    if (s.StopBits == 2) t.c_cflag |= CSTOPB;
    if (s.Handshake) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t code;
    if (!BaudCode(s.Baud, code)) return false;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

namespace {

std::filesystem::path PortLink(int n, const std::filesystem::path& programDir) {
    return programDir / "ports" / ("COM" + std::to_string(n));
}

bool PortLinkExists(int n, const std::filesystem::path& programDir) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(PortLink(n, programDir), ec));
}

}  // namespace

std::string SerialDevicePath(const std::string& name, const std::filesystem::path& programDir) {
    const int n = SerialComNumber(name);
    if (n <= 0) return name;
    if (PortLinkExists(n, programDir)) return PortLink(n, programDir).string();
    return "/dev/ttyS" + std::to_string(n - 1);
}

bool SerialNameFallsBack(const std::string& name, const std::filesystem::path& programDir) {
    const int n = SerialComNumber(name);
    return n > 0 && !PortLinkExists(n, programDir);
}

bool SerialIsSystemConsole(const std::string& device, const std::filesystem::path& consoleList) {
    struct stat dev {};
    if (::stat(device.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return false;
    std::vector<std::string> consoles = {"/dev/console"};
    std::ifstream list(consoleList);
    for (std::string name; list >> name;) consoles.push_back("/dev/" + name);
    for (const std::string& c : consoles) {
        struct stat st {};
        if (::stat(c.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev) return true;
    }
    return false;
}

std::unique_ptr<SerialPort> SerialOpenDevice(const std::string& name, const SerialSettings& settings,
                                             const std::filesystem::path& programDir) {
    SerialLastRefusal = SerialRefusedNone;
    const std::string path = SerialDevicePath(name, programDir);
    // Not even opened: opening raises the modem lines, and the bus traffic would land on the
    // console (a COM1 without its ports/ link falls back to /dev/ttyS0, often the console).
    if (SerialIsSystemConsole(path)) {
        SerialLastRefusal = SerialRefusedConsole;
        errno = EACCES;
        return nullptr;
    }
    // O_NONBLOCK: open must not wait for a carrier, and the port stays non-blocking so that a
    // stalled driver turns into a short write (an I/O error) instead of a frozen thread.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (fd == 0) {  // 0 is "no port" to the callers
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) return nullptr;
        fd = moved;
    }
    // One user of the bus at a time (the controller, or the probe). An advisory lock rather
    // than TIOCEXCL: it dies with its process, so a controller restarted after a crash finds
    // the port free.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    if (!isatty(fd) || !Configure(fd, settings)) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    std::error_code ec;
    std::filesystem::path device = std::filesystem::weakly_canonical(path, ec);
    return std::make_unique<PosixSerialPort>(fd, ec ? path : device.string());
}

std::string SerialLastSystemErrorText() {
    const int e = errno;
    switch (e) {
        case ENOENT: return "нет такого устройства";
        case EACCES:
        case EPERM: return "нет прав доступа";
        case EBUSY: return "порт занят другой программой";
        case ENOTTY: return "это не последовательный порт";
        case ENXIO:
        case ENODEV: return "устройство не подключено";
        case ELOOP: return "ссылка на устройство зациклена";
        case EIO: return "ошибка ввода-вывода";
        default: return std::strerror(e);
    }
}
