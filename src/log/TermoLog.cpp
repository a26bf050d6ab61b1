#include "log/TermoLog.h"

#include <cstdlib>
#include <string>

#include "core/Plant.h"
#include "log/Log.h"
#include "log/LogWriter.h"

namespace {

constexpr int kFirstRole = RoleSafety1;
constexpr int kLastRole = RoleSensor6;
constexpr size_t kCellWidth = 16;  // characters, for every cell but the last

bool InError(const SensorParam& s) { return (s.Flag & SensorError) != 0; }

bool EventDue(const ProgVarRec& pv, const SettingsRec& set) {
    if (!set.CheckSensorErr && !set.CheckMaxTermo && !set.CheckModify) return false;
    for (int role = kFirstRole; role <= kLastRole; ++role) {
        const SensorParam* s = FindByRole(pv, role);
        if (!s) continue;
        if (set.CheckSensorErr && InError(*s)) return true;
        if (s->UpdateCount > 0) {
            if (set.CheckMaxTermo && s->Termo > set.MaxTermo) return true;
            if (set.CheckModify && std::abs(int32_t(s->Termo) - int32_t(s->TermoLog)) >= int32_t(set.Modify)) return true;
        }
    }
    return false;
}

// Pads with blanks or cuts to a width counted in characters (UTF-8 code points), not bytes.
std::string FitCell(const std::string& cell, size_t width) {
    size_t chars = 0;
    for (size_t i = 0; i < cell.size(); ++i) {
        if ((static_cast<unsigned char>(cell[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (chars == width) return cell.substr(0, i);
        ++chars;
    }
    return cell + std::string(width - chars, ' ');
}

}  // namespace

void WriteTermoLog(Plant& p, TermoLogState& st) {
    const SettingsRec& set = p.Settings;
    bool due = false;
    if (set.CheckSavesSec) {
        if (st.SavesCounter < set.SavesSec) {
            ++st.SavesCounter;
        } else {
            st.SavesCounter = 1;
            due = true;
        }
    }
    if (!due) due = EventDue(p.ProgVar, set);
    if (!due) return;

    const LocalTime now = p.Time().Now();
    std::string line = "[" + FormatDateTime("%dd/%mm/%yyyy %hh:%ii:%ss", now) + "]  ";
    for (int role = kFirstRole; role <= kLastRole; ++role) {
        std::string cell = "d" + std::to_string(role) + " ";
        SensorParam* s = FindByRole(p.ProgVar, role);
        if (!s) {
            cell += "не назначен";
        } else if (InError(*s)) {
            cell += "ошибка";
        } else if (s->Termo == kNoTermo) {
            // Never read in this run: there is no temperature to write.
            cell += "нет данных";
        } else {
            cell += TenthsText(s->Termo) + " °C";
            s->TermoLog = s->Termo;
        }
        line += role < kLastRole ? FitCell(cell, kCellWidth) : cell;
    }
    // A line the writer refuses is lost like one that cannot be written.
    if (p.logWriter) p.logWriter->Append(p.ProgVar.LogTermo_FileName, std::move(line), false, now);
    else WriteLogLine(p.ProgVar.LogTermo_FileName, line);
}
