#include "app/CrashRecovery.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "control/logic.h"
#include "core/LastState.h"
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
    // The output bit follows Work != 0 while the stop acts on Work == 1: any other value would
    // leave a column that runs and cannot be stopped. It is taken as running.
    struct WorkOf {
        uint8_t& work;
        const char* name;
    };
    for (const WorkOf c : {WorkOf{l.Col2.Work, "2 (Дистилляция)"}, WorkOf{l.Col3.Work, "3 (Брага)"}}) {
        if (c.work == 0 || c.work == 1) continue;
        LogMessage(p, std::string("Состояние колонки ") + c.name + " в файле восстановления Work = " + std::to_string(c.work) + " (ожидалось 0 или 1): колонка считается работающей.",
                   LogWarn);
        c.work = 1;
    }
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

namespace {

// A latch kept from the run before this start.

void KeepSafetyBlock(Plant& p) {
    p.ProgVar.Logic.Alarm = 1;
    BlockColumnsForAlarm(p);
}

}  // namespace

RestartNote ParseRestartNote(const std::string& text) {
    RestartNote note;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return note;
    const auto str = [&j](const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    note.present = true;
    note.Err = str("Err");
    note.Lost = str("Lost");
    note.LogInfo_FileName = str("LogInfo_FileName");
    note.LogTermo_FileName = str("LogTermo_FileName");
    const auto alarm = j.find("Alarm");
    note.Alarm = alarm != j.end() && alarm->is_number_integer() && alarm->get<int64_t>() == 1;
    return note;
}

void RestartWithoutSnapshot(Plant& p, const RestartNote& note, bool alarmLatched) {
    const std::string why = note.Lost.empty() ? "файл восстановления не удалось прочитать" : note.Lost;
    LogMessage(p, "Программа была перезапущена. Подробности ошибки; " + note.Err + "; состояние программы перед перезапуском потеряно (" + why + "): колонки остановлены",
               LogWarn);
    if (alarmLatched) KeepSafetyBlock(p);
}

void ReportUncleanEnd(Plant& p, const LastStateRec& last) {
    LogMessage(p, "Предыдущая работа программы прервана без штатного завершения (последнее состояние от " + last.Time + "): " + RunSummary(last.ProgVar) + ". Колонки остановлены.",
               LogWarn);
    if (last.ProgVar.Logic.Alarm == 1) KeepSafetyBlock(p);
}
