#include "app/CrashRecovery.h"

#include <thread>

#include "control/logic.h"
#include "core/Plant.h"
#include "log/Log.h"

std::string UnreadableMembersText(const std::vector<std::string>& members) {
    constexpr size_t kNamed = 8;  // a broken file may have thousands: the log line stays short
    std::string names;
    for (size_t i = 0; i < members.size() && i < kNamed; ++i) names += (i ? ", " : "") + members[i];
    if (members.size() > kNamed) names += " и ещё " + std::to_string(members.size() - kNamed);
    return "Не удалось прочитать из файла восстановления: " + names + ". Эти значения взяты нулевыми (строки пустыми).";
}

void RestoreAfterCrash(Plant& p, const SnapshotNotes& notes, const std::function<void(int valve)>& pressValve) {
    std::this_thread::sleep_for(kRestoreWait);
    LogicParam& l = p.ProgVar.Logic;
    LogMessage(p, "Программа была перезапущена. Подробности ошибки; " + p.ProgVar.Crash.Err, LogWarn);
    if (!notes.unreadable.empty()) LogMessage(p, UnreadableMembersText(notes.unreadable), LogWarn);
    if (notes.logNamesReplaced)
        LogMessage(p, "Имя лог-файла из файла восстановления указывало не в папку \"Log\" программы: начат новый лог-файл.",
                   LogWarn);
    if (notes.logNamesMissing)
        LogMessage(p, "Файл восстановления не называл лог-файла: начат новый лог-файл.", LogWarn);
    if (l.Alarm == 1) {
        BlockColumnsForAlarm(p);
    } else {
        // The buttons' state clears the manual valve: the operator's choice is pressed again.
        const uint8_t valve = l.Col1.ControlValves;
        UpdateColumnButtons(p, ColRectification, l.Col1.Status);
        // A paused column says so, as it did before (a running one is told by its next tick).
        if (l.Col1.Status == StatusPaused) ShowText(p, DisplayText::Col1Status, kCol1PausedText);
        if ((l.Col1.Status == StatusStopped || l.Col1.Status == StatusPaused) && valve >= 1 && valve <= 3 && pressValve)
            pressValve(valve);
        if (l.Col2.Work == 1) {
            p.Disp().SetLamp(LampColumn2, LampOn);
            UpdateColumnButtons(p, ColDistillation, CmdStart);
        }
    }
    // Set after the buttons, which empty them for a running column.
    ShowTakenVolumes(p);
    if (l.Col3.Work == 1) UpdateColumnButtons(p, ColMash, CmdStart);
}
