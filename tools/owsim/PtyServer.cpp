/*
 * Carries characters between a client on the slave side of a pseudo-terminal and the simulated
 * bus. A single loop does the work: it sends echoes whose time has come, waits for input or the
 * next due time, then passes each received character through the bus and queues what comes back.
 * The scenario callback runs inside that same loop, so it may take the terminal away or make a new
 * one without a lock. The loop runs either on the caller's thread or on one started and joined
 * here.
 */
#include "PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

namespace owsim {

namespace {

uint64_t NowNs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Speeds missing from the table count as 115200, so their characters become bit slots, not resets.
uint32_t BaudOf(speed_t s) {
    switch (s) {
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        default: return 115200;
    }
}

}  // namespace

PtyServer::PtyServer(std::shared_ptr<Bus> bus, bool realTiming) : bus_(std::move(bus)), realTiming_(realTiming) {}

// The thread must be joined before the descriptors close, since the loop polls and writes them.
PtyServer::~PtyServer() {
    Stop();
    if (slaveKeep_ >= 0) close(slaveKeep_);
    if (master_ >= 0) close(master_);
}

// Closing the master hangs up the client's open port. The flag tells the loop to drop its queue
// even if a new terminal is already open when tick returns.
void PtyServer::Unplug() {
    if (slaveKeep_ >= 0) close(slaveKeep_);
    if (master_ >= 0) close(master_);
    slaveKeep_ = master_ = -1;
    unplugged_ = true;
}

bool PtyServer::Plug(std::string& error) {
    if (master_ >= 0) return true;
    return Open(error);
}

bool PtyServer::Open(std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    slave_ = name;
    // With one slave descriptor held here, a client closing its port does not hang up the master.
    slaveKeep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep_ < 0) {
        error = "cannot open " + slave_ + ": " + std::strerror(errno);
        return false;
    }
    // Raw from the start: a cooked terminal would echo our echoes back to us.
    termios t{};
    tcgetattr(slaveKeep_, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(slaveKeep_, TCSANOW, &t);
    // Non-blocking, so a full terminal gives a short or failed write instead of stalling the loop
    // and its tick.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

void PtyServer::Run(const std::atomic<bool>& stop, const std::function<void()>& tick) {
    // Echoes are timed to a few microseconds; the default 50 us timer slack would blur them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    struct Pending {
        uint64_t due;
        uint8_t c;
    };
    std::deque<Pending> pending;
    uint64_t lastDue = 0;
    uint64_t lastTick = 0;
    std::vector<uint8_t> in(4096), out, echoes;
    while (!stop.load()) {
        uint64_t now = NowNs();
        // Ticks come before any use of master_, because tick may close or replace it.
        if (tick && now - lastTick >= 50'000'000ull) {
            lastTick = now;
            tick();
        }
        if (unplugged_) {
            // Echoes on their way went with the old terminal.
            pending.clear();
            lastDue = 0;
            unplugged_ = false;
        }
        if (master_ < 0) {
            usleep(20000);
            continue;
        }
        out.clear();
        while (!pending.empty() && pending.front().due <= now) {
            out.push_back(pending.front().c);
            pending.pop_front();
        }
        if (!out.empty()) {
            ssize_t n = write(master_, out.data(), out.size());
            // Pushed last to first to keep their order: with 5 echoes and 3 taken, the fifth goes
            // in front, then the fourth before it.
            if (n < 0) n = 0;
            // Whatever the terminal did not take goes back to the front of the queue.
            for (size_t i = out.size(); i-- > size_t(n);) pending.push_front({now, out[i]});
        }
        // Waiting at most 20 ms lets stop and tick be noticed on an idle line.
        int64_t waitNs = 20'000'000;
        if (!pending.empty()) waitNs = std::min<int64_t>(waitNs, int64_t(pending.front().due) - int64_t(now));
        if (waitNs < 0) waitNs = 0;
        pollfd pfd{master_, POLLIN, 0};
        timespec ts{time_t(waitNs / 1'000'000'000), long(waitNs % 1'000'000'000)};
        const int r = ppoll(&pfd, 1, &ts, nullptr);
        if (r <= 0) continue;
        if (!(pfd.revents & POLLIN)) {
            usleep(10000);  // hung up between two opens of the client
            continue;
        }
        const ssize_t n = read(master_, in.data(), in.size());
        if (n <= 0) continue;
        now = NowNs();
        termios t{};
        // On Linux the master reports the settings the client made on the slave. One speed applies
        // to the whole batch just read.
        const uint32_t baud = tcgetattr(master_, &t) == 0 ? BaudOf(cfgetospeed(&t)) : 115200;
        const uint64_t charNs = 10'000'000'000ull / baud;
        const uint64_t delayNs = uint64_t(bus_->GetFaults().EchoDelayMs) * 1'000'000ull;
        for (ssize_t i = 0; i < n; ++i) {
            echoes.clear();
            bus_->Line(in[size_t(i)], baud, echoes);
            uint64_t due = now;
            if (realTiming_) {
                // Characters read together are spaced out: at 115200 one lasts 86805 ns, so three
                // fall due 86805, 173610 and 260415 ns after the read. The echo delay is added
                // later and stays out of lastDue, so it does not pile up.
                due = std::max(now, lastDue) + charNs;
                lastDue = due;
            }
            for (uint8_t e : echoes) pending.push_back({due + delayNs, e});
        }
    }
}

// A terminal opened earlier is kept, and so is its path. Stop must come between two starts, as
// assigning to a running std::thread ends the program.
bool PtyServer::Start(std::string& error, std::function<void()> tick) {
    if (master_ < 0 && !Open(error)) return false;
    stop_ = false;
    thread_ = std::thread([this, tick = std::move(tick)] { Run(stop_, tick); });
    return true;
}

// Must not be called from tick, where the thread would join itself. Ends only the thread of Start;
// a direct Run watches its caller's flag.
void PtyServer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace owsim
