// Column 1: waiting for heating, stabilisation and the four take-off valves, one tick at a time.
#include <limits>

#include "control/logic.h"
#include "core/Plant.h"
#include "log/Log.h"

namespace {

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

}  // namespace

void SemiAutoPause(Plant& p) {
    if (p.Settings.Col1_Auto) ColumnCommand(p, ColRectification, CmdPause, 0);
}

void RectificationStep(Plant& p) {
    Logic_Col1& c = p.ProgVar.Logic.Col1;
    const SettingsRec& set = p.Settings;
    PlantDisplay& d = p.Disp();
    if (c.Status != StatusRunning) return;

    std::string S = "Текущий режим - " + ModeName(c.Mode) + ".";
    if (c.CountDelay > 0 && c.DelayState == 1) {
        S += " Порог превышен. Задержка смены режимов (осталось " + FormatDuration(c.CountDelay) + ")";
        --c.CountDelay;
    }

    const SensorParam* sensor = FindByRole(p.ProgVar, RoleColumn);
    if (!SensorUsable(sensor)) {
        LogMessage(p, "Работа колонки 1 (Ректификация) остановлена из-за ошибки датчика!", LogErr);
        ColumnCommand(p, ColRectification, CmdStop, 0);
        return;
    }
    // Only a current reading drives the temperature rules.
    int T = kNoTermo;
    if (sensor->UpdateCount >= 1) {
        T = sensor->Termo;
        d.SetLamp(2, T >= set.d3_Limit ? LampAlarm : LampOff);
    }
    const bool valid = T > kNoTermo;

    switch (c.Mode) {
    case 0:  // waiting for heating
        if (!valid) break;
        if (T >= set.TermoNextMode) {
            if (c.DelayState == 0) {
                c.DelayState = 1;
                c.CountDelay = set.DelayMode;
            } else if (c.CountDelay <= 0) {
                c.DelayState = 0;
                ChangeMode(p, 1);
            }
        } else {
            if (c.DelayState == 0) S += " (порог: " + TenthsText(set.TermoNextMode) + " °C)";
            if (c.DelayState == 1) {
                // A dip below the threshold starts the delay afresh.
                c.DelayState = 0;
                c.CountDelay = 0;
            }
        }
        break;

    case 1:  // stabilisation
        if (c.CountDelay > 0) {
            S += " Осталось " + FormatDuration(c.CountDelay);
            --c.CountDelay;
        } else if (valid) {
            if (T < set.d3_Limit) {
                ChangeMode(p, 2);
                SemiAutoPause(p);
            } else {
                S += " Порог превышен. Перегрев " + TenthsText(T - set.d3_Limit + 1) +
                     " °C Ожидание снижения температуры до " + TenthsText(set.d3_Limit - 1) + " °C";
            }
        }
        break;

    case 2:  // valve 0, head fraction 1
        c.v0_Volume += c.VolumePWM;
        if (set.MaxVolume_v0 > c.v0_Volume) {
            S += RemainingText(set.MaxVolume_v0, c.v0_Volume, c.VolumePWM);
        } else {
            ChangeMode(p, 3);
            SemiAutoPause(p);
        }
        break;

    case 3:  // valve 1, head fraction
        d.SetLamp(3, LampOn);
        c.v1_Volume += c.VolumePWM;
        SetTextIfChanged(d, DisplayText::Volume1, LitresText(c.v1_Volume));
        if (set.MaxVolume > c.v1_Volume) {
            S += RemainingText(set.MaxVolume, c.v1_Volume, c.VolumePWM);
        } else {
            ChangeMode(p, 4);
            SemiAutoPause(p);
        }
        break;

    case 4:  // valve 2, spirit
        if (valid) {
            if (T >= set.d3_Limit) {
                // Too hot: the spirit valve closes; staying too hot lowers its PWM.
                c.v2_CloseState = 1;
                if (c.DelayState == 0 || c.DelayState == 3) {
                    c.DelayState = 1;
                    c.CountDelay = set.DelayMode;
                } else if (c.DelayState == 1 && c.CountDelay <= 0) {
                    // Stepped in int: a PWM restored near the bottom of int8 must not wrap round.
                    const int lowered = c.PWM - 20;
                    c.CounterPWM = 0;
                    if (lowered < 20) {
                        ChangeMode(p, 5);
                        SemiAutoPause(p);
                    } else {
                        c.PWM = static_cast<int8_t>(lowered);
                        c.VolumePWM = c.Volume * c.PWM / 100;
                        LogMessage(p,
                                   "ШИМ клапана 2 снижен до " + std::to_string(c.PWM) +
                                       "  Температура датчика 3 составляет " + TenthsText(T) + " °C",
                                   LogInfo);
                        c.CountDelay = MinutesToTicks(set.Valve2_Stable);
                        c.DelayState = 2;
                    }
                } else if (c.DelayState == 2) {
                    S += " Стабилизация. До завершения осталось " + FormatDuration(c.CountDelay) +
                         "Перегрев составляет " + TenthsText(T - set.d3_Limit) + " °C";
                    CountDown(c.CountDelay);
                    if (c.CountDelay <= 0) {
                        // Not back below the limit within the stabilisation time.
                        ChangeMode(p, 5);
                        SemiAutoPause(p);
                    }
                }
            } else {
                // Back below: hold a full delay before another PWM step may come.
                if (c.DelayState == 1 || c.DelayState == 2) {
                    c.DelayState = 3;
                    c.CountDelay = set.DelayMode;
                } else if (c.DelayState == 3) {
                    S += " Предотвращение лавинообразного снижения ШИМ. Осталось " + FormatDuration(c.CountDelay);
                    CountDown(c.CountDelay);
                    if (c.CountDelay <= 0) c.DelayState = 0;
                }
                if (c.v2_CloseState == 1) {
                    c.v2_CloseState = 0;
                    c.CounterPWM = 0;  // the valve opens at the start of its period
                }
            }
        }
        if (c.v2_CloseState == 0 && c.Mode == 4) {
            c.v2_Volume += c.VolumePWM;
            SetTextIfChanged(d, DisplayText::Volume2, LitresText(c.v2_Volume));
            d.SetLamp(4, LampOn);
        } else {
            d.SetLamp(4, LampOff);
        }
        break;

    case 5:  // valve 3, tail fraction
        d.SetLamp(5, LampOn);
        if (valid) {
            if (T >= set.Valve3_Termo) {
                LogMessage(p, "Превышен порог температуры при работе клапана 3!", LogInfo);
                ColumnCommand(p, ColRectification, CmdStop, 0);
            } else {
                S += " До превышения порога (" + TenthsText(set.Valve3_Termo) + " °C) осталось " +
                     TenthsText(set.Valve3_Termo - T) + " °C";
            }
        }
        break;
    }

    // A take-off mode must not run on a column that has gone cold.
    if (c.Mode >= 2 && valid && T < set.Col1_MinTermo) {
        LogMessage(p,
                   "Работа колонки 1 (Ректификация) остановлена т. к. текущая температура (" + TenthsText(T) +
                       " °C) меньше допустимой (" + TenthsText(set.Col1_MinTermo) + " °C)!",
                   LogWarn);
        ColumnCommand(p, ColRectification, CmdStop, 0);
        return;
    }
    if (c.Status == StatusRunning) SetTextIfChanged(d, DisplayText::Col1Status, S);
    SetTextIfChanged(d, DisplayText::PWM, c.Mode >= 2 && c.Mode <= 5 ? std::to_string(c.PWM) : std::string());
}
