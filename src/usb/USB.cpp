#include "usb/USB.h"

#include "core/Plant.h"
#include "log/Log.h"

namespace {

const char* const kConnectedText = "Подключено USB устройство вывода";
const char* const kDisconnectedText = "Отключено USB устройство вывода";
const char* const kWriteFailedText = "Ошибка передачи данных USB устройству вывода";

bool PresentNow(OutputLink& link) {
    return HID_IsPresent(*link.backend, kOutputVendorId, kOutputProductId, kHidAnyVersion, 0);
}

void Reopen(OutputLink& link) {
    HID_Close(link.Handle);
    link.Handle = HID_Open(*link.backend, kOutputVendorId, kOutputProductId, kHidAnyVersion, 0);
}

void PresenceWatch(Plant& p, OutputLink& link) {
    if (++link.CheckDivider < kPresenceCheckEvery) return;
    link.CheckDivider = 0;
    const bool present = PresentNow(link);
    if (present != link.KnownPresent) {
        if (present) {
            Reopen(link);
            // The device can vanish between the check and the open: then it is still not
            // connected, nothing is said, and the next check tries again.
            if (!link.Handle) return;
            link.KnownPresent = true;
            LogMessage(p, kConnectedText, LogInfo);
        } else {
            link.KnownPresent = false;
            HID_Close(link.Handle);
            LogMessage(p, kDisconnectedText, LogWarn);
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

uint16_t OutputWord(const Plant& p, OutputLink& link) {
    const LogicParam& l = p.ProgVar.Logic;
    uint16_t w = 0;
    if (link.Heartbeat >= kHeartbeatCycle - kHeartbeatOn) w |= OutHeartbeat;
    if (++link.Heartbeat >= kHeartbeatCycle) link.Heartbeat = 0;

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
                case 2: w |= OutValve0; break;
                case 3: w |= OutValve1; break;
                case 4: if (c.v2_CloseState == 0) w |= OutValve2; break;
                case 5: w |= OutValve3; break;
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

void SendReport(Plant& p, OutputLink& link, uint16_t word) {
    const uint8_t report[3] = {0, static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    if (HID_Write(link.Handle.get(), report, 3) == 3) {
        link.WriteFailures = 0;
        return;
    }
    if (++link.WriteFailures >= kWriteFailuresReported) {
        link.WriteFailures = 0;
        LogMessage(p, kWriteFailedText, LogWarn);
    }
}

struct BusyGuard {
    explicit BusyGuard(bool& f) : flag(f) { flag = true; }
    ~BusyGuard() { flag = false; }
    bool& flag;
};

}  // namespace

void OutputExchange(Plant& p, OutputLink& link) {
    if (link.Busy) return;
    BusyGuard guard(link.Busy);
    PresenceWatch(p, link);
    // The word uses CounterPWM before the advance: a fresh PWM assignment (CounterPWM 0) starts
    // with the valve on, and a valve at PWM p is on in exactly p of any 100 exchanges.
    if (link.Handle) SendReport(p, link, OutputWord(p, link));
    AdvanceCounterPWM(p.ProgVar.Logic.Col1);
}

void OutputClose(OutputLink& link) { HID_Close(link.Handle); }
