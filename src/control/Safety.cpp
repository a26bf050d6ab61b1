// Safety sensors: the first fault latches the alarm until the program is restarted.
#include "control/logic.h"
#include "core/Plant.h"
#include "log/Log.h"

namespace {

struct SafetySensor {
    int role;
    const char* name;  // "1 (ав. ТСА)"
    int16_t SettingsRec::*limit;
};

// Raises the alarm when the sensor is missing, failed, or current and at or above its limit.
void CheckSafetySensor(Plant& p, const SafetySensor& ss) {
    const SensorParam* s = FindByRole(p.ProgVar, ss.role);
    const std::string name = ss.name;
    if (!s) {
        p.ProgVar.Logic.Alarm = 1;
        LogMessage(p, "Не назначен датчик " + name + "!", LogWarn);
    } else if (s->Flag & SensorError) {
        p.ProgVar.Logic.Alarm = 1;
        LogMessage(p, "Обнаружена ошибка датчика " + name + "!", LogWarn);
    } else if (SensorCurrent(s) && s->Termo >= p.Settings.*ss.limit) {
        p.ProgVar.Logic.Alarm = 1;
        LogMessage(p,
                   "Превышение порога датчика " + name + "! Температура " + TenthsText(s->Termo) + "  Порог " +
                       TenthsText(p.Settings.*ss.limit),
                   LogWarn);
    }
}

}  // namespace

void SafetyCheck(Plant& p) {
    if (p.ProgVar.Logic.Alarm != 0) return;  // latched: each cause is logged once
    // Both sensors are checked in the same tick, whatever the first one showed.
    CheckSafetySensor(p, {RoleSafety1, "1 (ав. ТСА)", &SettingsRec::d1_Limit});
    CheckSafetySensor(p, {RoleSafety2, "2 (ав. Конденсатор)", &SettingsRec::d2_Limit});
    if (p.ProgVar.Logic.Alarm != 1) return;
    if (p.onAlarmLatched) p.onAlarmLatched();
    BlockColumnsForAlarm(p);
}

void BlockColumnsForAlarm(Plant& p) {
    LogMessage(p, "Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!",
               LogWarn);
    ColumnCommand(p, ColRectification, CmdBlock, 0);
    ColumnCommand(p, ColDistillation, CmdBlock, 0);
    p.Disp().SetLamp(LampSafety, LampAlarm);
}
