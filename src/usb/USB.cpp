#include "usb/USB.h"

#include <condition_variable>
#include <functional>
#include <mutex>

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
                case ModeValve2:
                    if (c.v2_CloseState == 0) w |= OutValve2;
                    break;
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
            if (s.Use > RoleNone && (s.Flag & SensorError)) {
                alarm = true;
                break;
            }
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
// or take it, and to post a message, never across a device call.
struct OutputThread::Shared : WorkerState {
    Shared(HidBackend& b, EventPoster* p) : link(b), poster(p) {}
    OutputLink link;  // the link's thread only
    EventPoster* poster;

    bool pending = false;  // a word waits
    uint16_t word = 0;
    bool check = false;
    int exchanges = 0;    // exchanges merged into the waiting word
    bool closed = false;  // the device was closed on stopping
    int64_t written = 0;
};

namespace {

// One job of the link's thread, the lock held on entry and on return: the newest word, or, once
// stopping, the closing of the device (a waiting word is dropped: nothing more is sent once the
// link is closed).
void OutputJob(OutputThread::Shared& s, std::unique_lock<std::mutex>& lk) {
    const Report report = [&s](const char* text, int level) {
        std::lock_guard<std::mutex> post(s.m);
        if (!s.released) PostLogMessage(s.poster, text, level);
    };
    s.busy = true;
    if (s.stop) {
        s.pending = false;
        lk.unlock();
        HID_Close(s.link.Handle);
        lk.lock();
        s.closed = true;
    } else {
        const uint16_t word = s.word;
        const bool check = s.check;
        const int exchanges = s.exchanges;
        s.pending = false;
        s.check = false;
        s.exchanges = 0;
        lk.unlock();
        DeviceStep(s.link, word, check, exchanges, report);
        lk.lock();
        ++s.written;
    }
    s.busy = false;
}

}  // namespace

OutputThread::OutputThread(HidBackend& backend, EventPoster* poster)
    : s_(std::make_shared<Shared>(backend, poster)) {}

OutputThread::~OutputThread() { Stop(kStopWait); }

bool OutputThread::Start(uint16_t deviceIndex, const std::string& devicePort) {
    if (thread_.Running() || !s_) return false;
    // Before the thread that reads them exists.
    s_->link.DeviceIndex = deviceIndex;
    s_->link.DevicePort = devicePort;
    return thread_.Start([s = s_] {
        RunWorker(
            *s, [&] { return s->pending || (s->stop && !s->closed); },
            [&](std::unique_lock<std::mutex>& lk) { OutputJob(*s, lk); });
    });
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
    return WaitWorkerIdle(*s_, wait, [&] { return !s_->pending; });
}

int64_t OutputThread::Written() const {
    if (!s_) return 0;
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->written;
}

bool OutputThread::Stop(std::chrono::milliseconds wait) {
    if (!s_) return true;
    if (!thread_.Running()) {
        // Never started: the device was never opened from here.
        HID_Close(s_->link.Handle);
        return true;
    }
    if (thread_.Stop(*s_, wait)) return true;
    // Inside a write the kernel has not given up on yet: it finishes on its own, posting nothing.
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
