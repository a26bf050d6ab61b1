// Column 3 (mash) and the sensor-6 pin: outputs with hysteresis. Each output switches on only
// beyond its threshold by the hysteresis and off again at the threshold itself.
#include "control/logic.h"
#include "core/Plant.h"
#include "log/Log.h"

namespace {

// The one hysteresis rule of these outputs. side +1: an output for "above the threshold",
// -1: for "below". Off at the threshold or on its other side, on from the hysteresis beyond
// it, and in between as it was.
uint8_t HysteresisPin(uint8_t pin, int T, int threshold, int hysteresis, int side) {
    const int beyond = (T - threshold) * side;
    if (beyond <= 0) return 0;
    return beyond >= hysteresis ? 1 : pin;
}

}  // namespace

void MashStep(Plant& p) {
    Logic_Col3& c = p.ProgVar.Logic.Col3;
    if (c.Work == 0) {
        c.PinMax = c.PinMin = c.OldMax = c.OldMin = 0;
        return;
    }
    const SensorParam* s = FindByRole(p.ProgVar, RoleMash);
    if (!SensorUsable(s)) {
        LogMessage(p, "Работа колонки 3 (Брага) остановлена из-за ошибки датчика!", LogErr);
        ColumnCommand(p, ColMash, CmdStop, 0);
        return;
    }
    if (!SensorCurrent(s)) return;  // both outputs keep their state

    const int H = p.Settings.Hysteresis_Col3;
    c.PinMax = HysteresisPin(c.PinMax, s->Termo, p.Settings.d5_LimitMax, H, +1);
    c.PinMin = HysteresisPin(c.PinMin, s->Termo, p.Settings.d5_LimitMin, H, -1);
    if (c.PinMax != c.OldMax) p.Disp().SetLamp(LampMashUpper, c.PinMax ? LampOn : LampOff);
    if (c.PinMin != c.OldMin) p.Disp().SetLamp(LampMashLower, c.PinMin ? LampOn : LampOff);
    c.OldMax = c.PinMax;
    c.OldMin = c.PinMin;
    // Possible when the thresholds are changed on the main window while the column runs.
    if (c.PinMax == 1 && c.PinMin == 1) {
        LogMessage(p,
                   "Работа колонки 3 (Брага) остановлена (справедливо условие верхнего и нижнего "
                   "порога)!Проверьте корректность настроек порогов.",
                   LogErr);
        ColumnCommand(p, ColMash, CmdStop, 0);
    }
}

void Sensor6Step(Plant& p) {
    uint8_t& pin = p.ProgVar.Logic.d6_Pin;
    if (p.Settings.Check_d6 == 0) {
        pin = 0;
        return;
    }
    const SensorParam* s = FindByRole(p.ProgVar, RoleSensor6);
    if (!SensorUsable(s)) {
        pin = 0;
        return;
    }
    if (!SensorCurrent(s)) return;
    pin = HysteresisPin(pin, s->Termo, p.Settings.Termo_d6, p.Settings.Hysteresis_d6, -1);
}
