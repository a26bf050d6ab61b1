// Column 2: runs until the still pot reaches its threshold.
#include "control/logic.h"
#include "core/Plant.h"
#include "log/Log.h"

void DistillationStep(Plant& p) {
    if (p.ProgVar.Logic.Col2.Work != 1) return;
    // FindByRole gives null when no temperature sensor holds the role, so s->Termo is read only
    // after SensorUsable and SensorCurrent.
    const SensorParam* s = FindByRole(p.ProgVar, RoleStillPot);
    if (!SensorUsable(s)) {
        LogMessage(p, "Работа колонки 2 (Дистилляция) остановлена из-за ошибки датчика!", LogErr);
        ColumnCommand(p, ColDistillation, CmdStop, 0);
    } else if (SensorCurrent(s) && s->Termo >= p.Settings.d4_Limit) {
        // Reaching the threshold is enough: with d4_Limit 950, a current 950 stops the column and
        // 949 does not.
        LogMessage(p, "Работа колонки 2 (Дистилляция) остановлена из-за превышения порога.", LogInfo);
        ColumnCommand(p, ColDistillation, CmdStop, 0);
    }
}
