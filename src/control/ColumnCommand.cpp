// The column commands: every start, pause, stop, skip and block of a column, the mode changes
// of column 1 and the program-state side of the column buttons.
#include "control/logic.h"

#include <algorithm>
#include <limits>

#include "core/Plant.h"
#include "core/Settings.h"
#include "log/Log.h"
#include "sensors/Sensor.h"

namespace {

// A refused command: always a warning in the log, and a box unless the caller asked for quiet.
bool Refuse(Plant& p, const std::string& text, int quiet) {
    LogMessage(p, text, LogWarn);
    if (quiet == 0) p.Disp().ShowMessage(kProductTitle, text, MsgIcon::None);  // a plain box: text and OK
    return false;
}

void ClearStatusLine(Plant& p) { ShowText(p, DisplayText::Col1Status, ""); }

bool StopRectification(Plant& p) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    if (c.Status != StatusStopped) {
        c.Status = StatusStopped;
        c.Mode = ModeWaitHeating;
        c.DelayState = DelayNone;
        c.CountDelay = 0;
        LogMessage(p, "Остановлена работа колонки 1 (Ректификация)", LogInfo);
    }
    ClearStatusLine(p);
    for (int lamp = LampColumn1; lamp <= LampValve3; ++lamp) p.Disp().SetLamp(lamp, LampOff);
    return true;
}

bool StartRectification(Plant& p, int quiet) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    c.Volume = p.Settings.Performance / 3600.0;
    ClearStatusLine(p);
    if (c.Status == StatusPaused) {
        // A resume continues where the pause left off: no checks, nothing reset.
        c.Status = StatusRunning;
        LogMessage(p, "Продолжена работа колонки 1 (Ректификация)", LogInfo);
        return true;
    }
    if (p.ProgVar.Logic.Alarm != 0)
        return Refuse(p, "Для запуска колонки 1 (Ректификация) нужно перезапустить программу!", quiet);
    if (p.ProgVar.Sensors.PortID == 0)
        return Refuse(p,
                      "Для работы колонки 1 (Ректификация) нужно открыть COM порт к которому "
                      "подключены датчики!",
                      quiet);
    if (!SensorUsable(FindByRole(p.ProgVar, RoleColumn)))
        return Refuse(p, "Датчик не назначен для колонки 1 (Ректификация) или он нестабильно работает!",
                      quiet);
    c.Status = StatusRunning;
    c.DelayState = DelayNone;
    c.CountDelay = 0;
    c.PWM = 0;
    c.CounterPWM = 0;
    c.v1_Volume = 0;
    c.v2_Volume = 0;
    c.v2_CloseState = 0;
    // Mode stays as the last stop left it (ModeWaitHeating): a fresh start waits for heating.
    LogMessage(p, "Начата работа колонки 1 (Ректификация)", LogInfo);
    return true;
}

bool PauseRectification(Plant& p) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    if (c.Status != StatusRunning) return false;
    c.Status = StatusPaused;
    LogMessage(p, "Работа колонки 1 (Ректификация) приостановлена (пауза)", LogInfo);
    ShowText(p, DisplayText::Col1Status, kCol1PausedText);
    return true;
}

bool CommandRectification(Plant& p, int action, int quiet) {
    switch (action) {
        case CmdStart:
            return StartRectification(p, quiet);
        case CmdPause:
            return PauseRectification(p);
        case CmdStop:
            return StopRectification(p);
        case CmdSkip: {
            Logic_Col1& c = p.ProgVar.Logic.Col1;
            if (c.Status != StatusRunning && c.Status != StatusPaused) return false;
            // From a pause the skip also resumes, and the buttons are told "running"; from a run
            // the buttons stay as they are.
            const bool wasPaused = c.Status == StatusPaused;
            c.Status = StatusRunning;
            ++c.Mode;
            if (c.Mode >= kModeCount) {
                // The stop updates the buttons itself; a further "running" update would leave a
                // stopped column with the buttons of a running one.
                ColumnCommand(p, ColRectification, CmdStop, quiet);
                return wasPaused;
            }
            LogMessage(p, "Был пропущен режим - " + ModeName(c.Mode - 1), LogInfo);
            ChangeMode(p, c.Mode);
            if (wasPaused) UpdateColumnButtons(p, ColRectification, CmdStart);
            return wasPaused;
        }
        default:
            return false;
    }
}

bool CommandDistillation(Plant& p, int action, int quiet) {
    Logic_Col2& c = p.ProgVar.Logic.Col2;
    if (action == CmdStart) {
        if (p.ProgVar.Logic.Alarm != 0)
            return Refuse(p, "Для запуска колонки 2 (Дистилляция) нужно перезапустить программу!", quiet);
        if (p.ProgVar.Sensors.PortID == 0)
            return Refuse(p,
                          "Для работы колонки 2 (Дистилляция) нужно открыть COM порт к которому "
                          "подключены датчики!",
                          quiet);
        const SensorParam* s = FindByRole(p.ProgVar, RoleStillPot);
        if (!SensorUsable(s))
            return Refuse(p, "Датчик не назначен для колонки 2 (Дистилляция) или он нестабильно работает!",
                          quiet);
        // The stored reading counts here even when it is not current.
        if (s->Termo >= p.Settings.d4_Limit)
            return Refuse(p, "Запуск колонки 2 (Дистилляция) невозможен, т. к. температура выше порога!",
                          quiet);
        p.Disp().SetLamp(LampColumn2, LampOn);
        c.Work = 1;
        LogMessage(p, "Начата работа колонки 2 (Дистилляция)", LogInfo);
        return true;
    }
    if (action == CmdStop) {
        if (c.Work == 1) {
            c.Work = 0;
            LogMessage(p, "Остановлена работа колонки 2 (Дистилляция)", LogInfo);
        }
        p.Disp().SetLamp(LampColumn2, LampOff);
        return true;
    }
    return false;
}

void ClearMashPins(Logic_Col3& c) { c.PinMax = c.PinMin = c.OldMax = c.OldMin = 0; }

bool CommandMash(Plant& p, int action, int quiet) {
    Logic_Col3& c = p.ProgVar.Logic.Col3;
    if (action == CmdStart) {
        ClearMashPins(c);
        if (p.ProgVar.Sensors.PortID == 0)
            return Refuse(p,
                          "Для работы колонки 3 (Брага) нужно открыть COM порт к которому подключены "
                          "датчики!",
                          quiet);
        if (p.Settings.d5_LimitMax <= p.Settings.d5_LimitMin)
            return Refuse(p,
                          "В колонке 3 (Брага) минимальный порог не может быть равен больше "
                          "максимального!",
                          quiet);
        if (!SensorUsable(FindByRole(p.ProgVar, RoleMash)))
            return Refuse(p, "Датчик не назначен для клонки 3 (Брага) или он нестабильно работает!", quiet);
        c.Work = 1;
        LogMessage(p, "Начата работа колонки 3 (Брага)", LogInfo);
        return true;
    }
    if (action == CmdStop) {
        ClearMashPins(c);
        if (c.Work == 1) {
            c.Work = 0;
            LogMessage(p, "Остановлена работа колонки 3 (Брага)", LogInfo);
        }
        p.Disp().SetLamp(LampMashUpper, LampOff);
        p.Disp().SetLamp(LampMashLower, LampOff);
        return true;
    }
    return false;
}

}  // namespace

bool ColumnCommand(Plant& p, int column, int command, int quiet) {
    // A block is carried out as a stop; the buttons get the command as passed in.
    const int action = (command & CmdBlock) ? CmdStop : command;
    bool ok = false;
    switch (column) {
        case ColRectification:
            ok = CommandRectification(p, action, quiet);
            // The skip reports to the buttons itself.
            if (ok && action != CmdSkip) UpdateColumnButtons(p, column, static_cast<uint8_t>(command));
            return ok;
        case ColDistillation:
            ok = CommandDistillation(p, action, quiet);
            break;
        case ColMash:
            ok = CommandMash(p, action, quiet);
            break;
        default:
            return false;
    }
    if (ok) UpdateColumnButtons(p, column, static_cast<uint8_t>(command));
    return ok;
}

void ChangeMode(Plant& p, int mode) {
    if (mode < 0 || mode >= kModeCount) return;
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    const SettingsRec& s = p.Settings;
    c.DelayState = DelayNone;
    c.PWM = 0;
    c.CounterPWM = 0;  // every PWM assignment restarts the valve period
    // Pass-over: an empty take-off (volume setting 0 or less) hands on to the next mode.
    // A duty is a percentage: the file may hold up to 255, which int8 would make negative.
    auto takeOff = [&c](int pwm) {
        c.PWM = static_cast<int8_t>(std::clamp(pwm, 0, kPWMPeriod));
        c.CounterPWM = 0;
        c.VolumePWM = c.Volume * c.PWM / 100;
    };
    bool valve1PassedOver = false;
    if (mode == ModeWaitHeating) c.CountDelay = 0;
    if (mode == ModeStabilise) c.CountDelay = MinutesToTicks(s.TimeStable);
    if (mode == ModeValve0) {
        if (s.MaxVolume_v0 > 0) {
            takeOff(s.Valve1_PWM);
            c.v0_Volume = 0;
        } else {
            mode = ModeValve1;
        }
    }
    if (mode == ModeValve1) {
        if (s.MaxVolume > 0) {
            takeOff(s.Valve1_PWM);
            c.CountDelay = 0;
            c.v1_Volume = 0;
        } else {
            mode = ModeValve2;
            valve1PassedOver = true;
        }
    }
    if (mode == ModeValve2) {
        // Valve 1 took nothing when it was passed over: no "finished" line for it.
        if (!valve1PassedOver)
            LogMessage(p, "Работа клапана 1 завершена. Отобрано " + LitresText(c.v1_Volume) + " литров.",
                       LogInfo);
        takeOff(kPWMPeriod);  // the spirit valve starts fully open
        c.CountDelay = 0;
        c.v2_CloseState = 0;
        c.v2_Volume = 0;
    } else if (mode == ModeValve3) {
        LogMessage(p, "Работа клапана 2 завершена. Отобрано " + LitresText(c.v2_Volume) + " литров.", LogInfo);
        takeOff(s.Valve3_PWM);
        c.CountDelay = 0;
    }
    LogMessage(p, "Режим работы колонки 1 (Ректификация) изменен на " + ModeName(mode), LogInfo);
    for (int lamp = LampValve1; lamp <= LampValve3; ++lamp) p.Disp().SetLamp(lamp, LampOff);
    ShowText(p, DisplayText::PWM, "");
    c.Mode = static_cast<uint8_t>(mode);
}

int32_t MinutesToTicks(int32_t minutes) {
    // The settings file is not validated: a huge value must not overflow the countdown.
    const int64_t ticks = int64_t{minutes} * 60;
    return static_cast<int32_t>(std::clamp<int64_t>(ticks, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

void ShowTakenVolumes(Plant& p) {
    const Logic_Col1& c = p.ProgVar.Logic.Col1;
    if (c.v1_Volume > 0) ShowText(p, DisplayText::Volume1, LitresText(c.v1_Volume));
    if (c.v2_Volume > 0) ShowText(p, DisplayText::Volume2, LitresText(c.v2_Volume));
}

void UpdateColumnButtons(Plant& p, int column, uint8_t state) {
    if (column == ColRectification) {
        p.ProgVar.Logic.Col1.ControlValves = 0;
        for (int lamp = LampValve1; lamp <= LampValve3; ++lamp) p.Disp().SetLamp(lamp, LampOff);
        ShowText(p, DisplayText::PWM, "");
        if (state == StatusRunning) {
            ShowText(p, DisplayText::Volume1, "");
            ShowText(p, DisplayText::Volume2, "");
        }
    }
    p.Disp().UpdateColumnButtons(column, state);
}
