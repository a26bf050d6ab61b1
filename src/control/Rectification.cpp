// Column 1: waiting for heating, stabilisation and the four take-off valves, one tick at a time.
// Each mode is one step function; kModeSteps below is the sequence, read as a table.
#include <limits>

#include "control/logic.h"
#include "core/Plant.h"
#include "log/Log.h"

namespace {

// What one tick of column 1 works with; the mode steps add to the status line S.
struct Col1Tick {
    Plant& p;
    Logic_Col1& c;
    const SettingsRec& set;
    PlantDisplay& d;
    int T;       // the column temperature when current, else kNoTermo
    bool valid;  // T is a current reading
    std::string S;
};

// Status-line tail for a take-off that ends at a volume.
std::string RemainingText(double target, double taken, double rate) {
    const double left = target - taken;
    return " Осталось " + LitresText(left) + " литров. Будет завершено через " +
           FormatDuration(SecondsToTake(left, rate));
}

// These two countdowns run on below 0 only from odd settings (a negative DelayMode or
// Valve2_Stable); they stop at the bottom instead of wrapping round to 68 years.
void CountDown(int32_t& ticks) {
    if (ticks > std::numeric_limits<int32_t>::min()) --ticks;
}

// The head of the status line: the mode in force.
std::string ModeLine(uint8_t mode) { return "Текущий режим - " + ModeName(mode) + "."; }

// An automatic change of mode, with the semi-automatic pause after it.
void NextMode(Plant& p, int mode) {
    ChangeMode(p, mode);
    SemiAutoPause(p);
}

void WaitHeating(Col1Tick& t) {
    Logic_Col1& c = t.c;
    if (!t.valid) return;
    if (t.T >= t.set.TermoNextMode) {
        if (c.DelayState == DelayNone) {
            c.DelayState = DelayThreshold;
            c.CountDelay = t.set.DelayMode;
        } else if (c.CountDelay <= 0) {
            c.DelayState = DelayNone;
            ChangeMode(t.p, ModeStabilise);
        }
        return;
    }
    if (c.DelayState == DelayNone) t.S += " (порог: " + TenthsText(t.set.TermoNextMode) + " °C)";
    if (c.DelayState == DelayThreshold) {
        // A dip below the threshold starts the delay afresh.
        c.DelayState = DelayNone;
        c.CountDelay = 0;
    }
}

void Stabilise(Col1Tick& t) {
    Logic_Col1& c = t.c;
    if (c.CountDelay > 0) {
        t.S += " Осталось " + FormatDuration(c.CountDelay);
        --c.CountDelay;
    } else if (t.valid) {
        if (t.T < t.set.d3_Limit) {
            NextMode(t.p, ModeValve0);
        } else {
            t.S += " Порог превышен. Перегрев " + TenthsText(t.T - t.set.d3_Limit + 1) +
                   " °C Ожидание снижения температуры до " + TenthsText(t.set.d3_Limit - 1) + " °C";
        }
    }
}

void TakeHeads1(Col1Tick& t) {
    Logic_Col1& c = t.c;
    c.v0_Volume += c.VolumePWM;
    if (t.set.MaxVolume_v0 > c.v0_Volume) {
        t.S += RemainingText(t.set.MaxVolume_v0, c.v0_Volume, c.VolumePWM);
    } else {
        NextMode(t.p, ModeValve1);
    }
}

void TakeHeads(Col1Tick& t) {
    Logic_Col1& c = t.c;
    t.d.SetLamp(LampValve1, LampOn);
    c.v1_Volume += c.VolumePWM;
    ShowText(t.p, DisplayText::Volume1, LitresText(c.v1_Volume));
    if (t.set.MaxVolume > c.v1_Volume) {
        t.S += RemainingText(t.set.MaxVolume, c.v1_Volume, c.VolumePWM);
    } else {
        NextMode(t.p, ModeValve2);
    }
}

// The column stayed too hot for a whole delay: the spirit valve's PWM one step down, or the
// tails when no step is left.
void LowerSpiritPWM(Col1Tick& t) {
    Logic_Col1& c = t.c;
    // Stepped in int: a PWM restored near the bottom of int8 must not wrap round.
    const int lowered = c.PWM - kValve2PWMStep;
    c.CounterPWM = 0;
    if (lowered < kValve2MinPWM) {
        NextMode(t.p, ModeValve3);
        return;
    }
    c.PWM = static_cast<int8_t>(lowered);
    c.VolumePWM = c.Volume * c.PWM / 100;
    LogMessage(t.p,
               "ШИМ клапана 2 снижен до " + std::to_string(c.PWM) + "  Температура датчика 3 составляет " +
                   TenthsText(t.T) + " °C",
               LogInfo);
    c.CountDelay = MinutesToTicks(t.set.Valve2_Stable);
    c.DelayState = DelaySpiritSettle;
}

// Too hot: the spirit valve closes; staying too hot lowers its PWM.
void SpiritTooHot(Col1Tick& t) {
    Logic_Col1& c = t.c;
    c.v2_CloseState = 1;
    if (c.DelayState == DelayNone || c.DelayState == DelaySpiritHold) {
        c.DelayState = DelayThreshold;
        c.CountDelay = t.set.DelayMode;
    } else if (c.DelayState == DelayThreshold && c.CountDelay <= 0) {
        LowerSpiritPWM(t);
    } else if (c.DelayState == DelaySpiritSettle) {
        t.S += " Стабилизация. До завершения осталось " + FormatDuration(c.CountDelay) +
               "Перегрев составляет " + TenthsText(t.T - t.set.d3_Limit) + " °C";
        CountDown(c.CountDelay);
        // Not back below the limit within the stabilisation time.
        if (c.CountDelay <= 0) NextMode(t.p, ModeValve3);
    }
}

// Back below: hold a full delay before another PWM step may come.
void SpiritBelowLimit(Col1Tick& t) {
    Logic_Col1& c = t.c;
    if (c.DelayState == DelayThreshold || c.DelayState == DelaySpiritSettle) {
        c.DelayState = DelaySpiritHold;
        c.CountDelay = t.set.DelayMode;
    } else if (c.DelayState == DelaySpiritHold) {
        t.S += " Предотвращение лавинообразного снижения ШИМ. Осталось " + FormatDuration(c.CountDelay);
        CountDown(c.CountDelay);
        if (c.CountDelay <= 0) c.DelayState = DelayNone;
    }
    if (c.v2_CloseState == 1) {
        c.v2_CloseState = 0;
        c.CounterPWM = 0;  // the valve opens at the start of its period
    }
}

void TakeSpirit(Col1Tick& t) {
    Logic_Col1& c = t.c;
    if (t.valid) {
        if (t.T >= t.set.d3_Limit) SpiritTooHot(t);
        else SpiritBelowLimit(t);
    }
    // The spirit flows only while its valve is open and the mode has not moved on meanwhile.
    if (c.v2_CloseState == 0 && c.Mode == ModeValve2) {
        c.v2_Volume += c.VolumePWM;
        ShowText(t.p, DisplayText::Volume2, LitresText(c.v2_Volume));
        t.d.SetLamp(LampValve2, LampOn);
    } else {
        t.d.SetLamp(LampValve2, LampOff);
    }
}

void TakeTails(Col1Tick& t) {
    t.d.SetLamp(LampValve3, LampOn);
    if (!t.valid) return;
    if (t.T >= t.set.Valve3_Termo) {
        LogMessage(t.p, "Превышен порог температуры при работе клапана 3!", LogInfo);
        ColumnCommand(t.p, ColRectification, CmdStop, 0);
    } else {
        t.S += " До превышения порога (" + TenthsText(t.set.Valve3_Termo) + " °C) осталось " +
               TenthsText(t.set.Valve3_Termo - t.T) + " °C";
    }
}

// The column-1 sequence: one step per mode, in the order of the modes.
using ModeStep = void (*)(Col1Tick&);
constexpr ModeStep kModeSteps[kModeCount] = {
    WaitHeating,  // ModeWaitHeating
    Stabilise,    // ModeStabilise
    TakeHeads1,   // ModeValve0
    TakeHeads,    // ModeValve1
    TakeSpirit,   // ModeValve2
    TakeTails,    // ModeValve3
};

}  // namespace

void SemiAutoPause(Plant& p) {
    if (p.Settings.Col1_Auto) ColumnCommand(p, ColRectification, CmdPause, 0);
}

void RectificationStep(Plant& p) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    if (c.Status != StatusRunning) return;
    Col1Tick t{p, c, p.Settings, p.Disp(), kNoTermo, false, ModeLine(c.Mode)};
    if (c.CountDelay > 0 && c.DelayState == DelayThreshold) {
        t.S += " Порог превышен. Задержка смены режимов (осталось " + FormatDuration(c.CountDelay) + ")";
        --c.CountDelay;
    }

    const SensorParam* sensor = FindByRole(p.ProgVar, RoleColumn);
    if (!SensorUsable(sensor)) {
        LogMessage(p, "Работа колонки 1 (Ректификация) остановлена из-за ошибки датчика!", LogErr);
        ColumnCommand(p, ColRectification, CmdStop, 0);
        return;
    }
    // Only a current reading drives the temperature rules.
    if (SensorCurrent(sensor)) {
        t.T = sensor->Termo;
        t.d.SetLamp(LampColumn1, t.T >= t.set.d3_Limit ? LampAlarm : LampOff);
    }
    t.valid = t.T > kNoTermo;

    const uint8_t modeBefore = c.Mode;
    if (c.Mode < kModeCount) kModeSteps[c.Mode](t);
    // A mode that has just moved on: what the old one said no longer holds, and the status
    // line must not name the old mode beside the new one for a whole tick.
    if (c.Mode != modeBefore) t.S = ModeLine(c.Mode);

    // A take-off mode must not run on a column that has gone cold.
    if (c.Mode >= kFirstTakeOffMode && t.valid && t.T < t.set.Col1_MinTermo) {
        LogMessage(p,
                   "Работа колонки 1 (Ректификация) остановлена т. к. текущая температура (" + TenthsText(t.T) +
                       " °C) меньше допустимой (" + TenthsText(t.set.Col1_MinTermo) + " °C)!",
                   LogWarn);
        ColumnCommand(p, ColRectification, CmdStop, 0);
        return;
    }
    if (c.Status == StatusRunning) ShowText(t.p, DisplayText::Col1Status, t.S);
    const bool takingOff = c.Mode >= kFirstTakeOffMode && c.Mode < kModeCount;
    ShowText(t.p, DisplayText::PWM, takingOff ? std::to_string(c.PWM) : std::string());
}
