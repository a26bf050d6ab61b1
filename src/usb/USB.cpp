#include "usb/USB.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>

#include "core/EventPoster.h"
#include "core/Plant.h"
#include "log/Log.h"

namespace {

// Where a message of the link goes: LogMessage on the main thread, a posted one elsewhere.
using Report = std::function<void(const char* text, int level)>;

const char* const kConnectedText = "Подключено USB устройство вывода";
const char* const kDisconnectedText = "Отключено USB устройство вывода";
const char* const kWriteFailedText = "Ошибка передачи данных USB устройству вывода";

HID_Handle OpenOwnDevice(OutputLink& link) {
    if (!link.DevicePort.empty())
        return HID_OpenAt(*link.backend, kOutputVendorId, kOutputProductId, kHidAnyVersion, link.DevicePort);
    return HID_Open(*link.backend, kOutputVendorId, kOutputProductId, kHidAnyVersion, link.DeviceIndex);
}

bool PresentNow(OutputLink& link) {
    HID_Handle h = OpenOwnDevice(link);
    const bool present = h != nullptr;
    HID_Close(h);
    return present;
}

void Reopen(OutputLink& link) {
    HID_Close(link.Handle);
    link.Handle = OpenOwnDevice(link);
}

// The presence check of one exchange.
void PresenceWatch(OutputLink& link, const Report& report) {
    const bool present = PresentNow(link);
    if (present != link.KnownPresent) {
        if (present) {
            Reopen(link);
            // The device can vanish between the check and the open: then it is still not
            // connected, nothing is said, and the next check tries again.
            if (!link.Handle) return;
            link.KnownPresent = true;
            report(kConnectedText, LogInfo);
        } else {
            link.KnownPresent = false;
            HID_Close(link.Handle);
            report(kDisconnectedText, LogWarn);
        }
    } else if (present && (!link.Handle || link.WriteFailures > 0)) {
        // Still present but our handle is failing: the device was pulled and plugged back
        // between two checks (its old handle is dead for good), or a reopen failed. Take a
        // fresh handle quietly; a device that keeps refusing writes is still reported below.
        Reopen(link);
    }
}

bool ValveOn(const Logic_Col1& c) {
    // PWM is a signed percentage, CounterPWM an unsigned position in the period.
    return static_cast<int>(c.CounterPWM) < static_cast<int>(c.PWM);
}

}  // namespace

uint16_t OutputStateWord(const Plant& p) {
    const LogicParam& l = p.ProgVar.Logic;
    uint16_t w = 0;
    bool alarm = l.Alarm != 0;
    if (!alarm) {
        const Logic_Col1& c = l.Col1;
        if (c.Status == StatusStopped || c.Status == StatusPaused) {
            switch (c.ControlValves) {
                case 1: w |= OutValve1; break;
                case 2: w |= OutValve2; break;
                case 3: w |= OutValve3; break;
                default: break;
            }
        } else if (c.Status == StatusRunning && ValveOn(c)) {
            switch (c.Mode) {
                case ModeValve0: w |= OutValve0; break;
                case ModeValve1: w |= OutValve1; break;
                case ModeValve2: if (c.v2_CloseState == 0) w |= OutValve2; break;
                case ModeValve3: w |= OutValve3; break;
                default: break;
            }
        }
        if (c.Status != StatusStopped) w |= OutColumn1;
        if (l.Col2.Work != 0) w |= OutColumn2;
    }
    if (l.Col3.Work != 0) {
        if (l.Col3.PinMax != 0) w |= OutMashMax;
        if (l.Col3.PinMin != 0) w |= OutMashMin;
    }
    if (p.Settings.Check_d6 != 0 && l.d6_Pin == 1) w |= OutSensor6;
    // A role sensor in error raises the alarm output but leaves the valves to the controllers.
    if (!alarm) {
        for (const SensorParam& s : p.ProgVar.Sensors.Sensor) {
            if (s.Use > RoleNone && (s.Flag & SensorError)) { alarm = true; break; }
        }
    }
    if (alarm) w |= OutAlarm;
    return w;
}

namespace {

// The device side of `exchanges` exchanges merged into one (1 unless newer words replaced
// older ones that were never written): presence check when asked, then one report of the
// newest word. Every merged exchange counts towards the failure message.
void DeviceStep(OutputLink& link, uint16_t stateWord, bool checkPresence, int exchanges, const Report& report) {
    if (checkPresence) PresenceWatch(link, report);
    if (!link.Handle) return;
    uint16_t word = stateWord;
    if (link.Heartbeat >= kHeartbeatCycle - kHeartbeatOn) word |= OutHeartbeat;
    if (++link.Heartbeat >= kHeartbeatCycle) link.Heartbeat = 0;
    const uint8_t bytes[3] = {0, static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    if (HID_Write(link.Handle.get(), bytes, 3) == 3) {
        link.WriteFailures = 0;
        return;
    }
    link.WriteFailures += exchanges;
    while (link.WriteFailures >= kWriteFailuresReported) {
        link.WriteFailures -= kWriteFailuresReported;
        report(kWriteFailedText, LogWarn);
    }
}

struct BusyGuard {
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
    bool& flag;
};

bool PresenceDue(int& divider) {
    if (++divider < kPresenceCheckEvery) return false;
    divider = 0;
    return true;
}

}  // namespace

void OutputExchange(Plant& p, OutputLink& link) {
    if (link.Busy) return;
    BusyGuard guard(link.Busy);
    const bool check = PresenceDue(link.CheckDivider);
    // The word uses CounterPWM before the advance: a fresh PWM assignment (CounterPWM 0) starts
    // with the valve on, and a valve at PWM p is on in exactly p of any 100 exchanges.
    DeviceStep(link, OutputStateWord(p), check, 1, [&p](const char* text, int level) { LogMessage(p, text, level); });
    AdvanceCounterPWM(p.ProgVar.Logic.Col1);
}

void OutputClose(OutputLink& link) { HID_Close(link.Handle); }

// What the main thread and the link's thread share. The lock is held only to hand a word over
// or take it, never across a device call.
struct OutputThread::Shared {
    Shared(HidBackend& b, EventPoster* p) : link(b), poster(p) {}
    OutputLink link;  // the link's thread only
    EventPoster* poster;
    std::atomic<bool> released{false};  // abandoned by its owner: post nothing more

    std::mutex m;
    std::condition_variable cv;
    bool pending = false;   // a word waits
    uint16_t word = 0;
    bool check = false;
    int exchanges = 0;      // exchanges merged into the waiting word
    bool working = false;
    bool stop = false;
    bool ended = false;
    int64_t written = 0;
};

namespace {

void RunOutputThread(const std::shared_ptr<OutputThread::Shared>& s) {
    const Report report = [&s](const char* text, int level) {
        if (!s->released) PostLogMessage(s->poster, text, level);
    };
    std::unique_lock<std::mutex> lk(s->m);
    for (;;) {
        s->cv.wait(lk, [&] { return s->pending || s->stop; });
        if (s->stop) break;  // nothing more is sent once the link is closed
        const uint16_t word = s->word;
        const bool check = s->check;
        const int exchanges = s->exchanges;
        s->pending = false;
        s->check = false;
        s->exchanges = 0;
        s->working = true;
        lk.unlock();
        DeviceStep(s->link, word, check, exchanges, report);
        lk.lock();
        s->working = false;
        ++s->written;
        s->cv.notify_all();
    }
    lk.unlock();
    HID_Close(s->link.Handle);
    lk.lock();
    s->ended = true;
    s->cv.notify_all();
}

}  // namespace

OutputThread::OutputThread(HidBackend& backend, EventPoster* poster)
    : s_(std::make_shared<Shared>(backend, poster)) {}

OutputThread::~OutputThread() { Stop(kStopWait); }

bool OutputThread::Start(uint16_t deviceIndex, const std::string& devicePort) {
    if (thread_.joinable() || !s_) return false;
    // Before the thread that reads them exists.
    s_->link.DeviceIndex = deviceIndex;
    s_->link.DevicePort = devicePort;
    try {
        thread_ = std::thread([s = s_] { RunOutputThread(s); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void OutputThread::Hand(uint16_t stateWord, bool checkPresence) {
    if (!s_) return;
    {
        std::lock_guard<std::mutex> lk(s_->m);
        s_->word = stateWord;
        s_->check = s_->check || checkPresence;
        ++s_->exchanges;
        s_->pending = true;
    }
    s_->cv.notify_all();
}

bool OutputThread::WaitIdle(std::chrono::milliseconds wait) {
    if (!s_) return true;
    std::unique_lock<std::mutex> lk(s_->m);
    return s_->cv.wait_for(lk, wait, [&] { return (!s_->pending && !s_->working) || s_->ended; });
}

int64_t OutputThread::Written() const {
    if (!s_) return 0;
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->written;
}

bool OutputThread::Stop(std::chrono::milliseconds wait) {
    if (!s_) return true;
    if (!thread_.joinable()) {
        // Never started: the device was never opened from here.
        HID_Close(s_->link.Handle);
        return true;
    }
    std::unique_lock<std::mutex> lk(s_->m);
    s_->stop = true;
    s_->cv.notify_all();
    const bool ended = s_->cv.wait_for(lk, wait, [&] { return s_->ended; });
    lk.unlock();
    if (ended) {
        thread_.join();
        return true;
    }
    // Inside a write the kernel has not given up on yet: let it finish on its own.
    s_->released = true;
    thread_.detach();
    s_.reset();
    return false;
}

void OutputExchange(Plant& p, OutputThread& link) {
    if (link.Busy) return;
    BusyGuard guard(link.Busy);
    link.Hand(OutputStateWord(p), PresenceDue(link.CheckDivider));
    AdvanceCounterPWM(p.ProgVar.Logic.Col1);
}

bool OutputClose(OutputThread& link) { return link.Stop(); }
