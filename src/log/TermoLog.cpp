/*
 * Decides on every control tick whether a temperature line is due, builds it and hands it to the
 * log writer, or appends it directly when there is none; the other half reads such lines back for
 * one day. The period rule counts calls in TermoLogState, while the change rule needs the value
 * last logged, which WriteTermoLog keeps in the sensor's TermoLog field. Writer and reader share
 * one layout, a 21-character stamp and then cells that begin "d1 " to "d6 ", so a change to the
 * stamp, the prefixes or the role numbers must be made on both sides.
 */
#include "log/TermoLog.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/Plant.h"
#include "log/Log.h"
#include "log/LogWriter.h"

namespace {

constexpr int kFirstRole = RoleSafety1;
constexpr int kLastRole = RoleSensor6;
constexpr size_t kCellWidth = 16;  // characters, for every cell but the last

bool InError(const SensorParam& s) { return (s.Flag & SensorError) != 0; }

// The limit rule fires on every call while a reading stays above MaxTermo. The change rule
// measures from the last logged value, not from the previous reading, so slow drift adds up: with
// Modify 5 and 200 logged, 203 is quiet and 205 is due.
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
    // "d1 24.5 °C" is 10 characters in 11 bytes and gets 6 blanks at width 16; counting bytes
    // would shift the columns.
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
        // With SavesSec 10 and the counter at 1, nine calls raise it to 10 and the tenth fires and
        // sets it back to 1. Lines written by the other rules do not restart the period.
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
            // Only a temperature put into a line becomes the new reference for the change rule; a
            // sensor in error keeps its old one. A line the writer then refuses has still moved
            // it.
            s->TermoLog = s->Termo;
        }
        line += role < kLastRole ? FitCell(cell, kCellWidth) : cell;
    }
    // A line the writer refuses is lost like one that cannot be written.
    if (p.logWriter) p.logWriter->Append(p.ProgVar.LogTermo_FileName, std::move(line), false, now);
    else WriteLogLine(p.ProgVar.LogTermo_FileName, line);
}

namespace {

// "24.5" -> 245, "-3.5" -> -35; false for anything else.
bool ParseTenths(const std::string& s, size_t at, int16_t& out) {
    // At most five whole digits are read, so the int cannot overflow. Text after the first decimal
    // is ignored, which lets " °C" follow. On failure out keeps its value.
    size_t i = at;
    const bool minus = i < s.size() && s[i] == '-';
    if (minus) ++i;
    int whole = 0, digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits < 5) whole = whole * 10 + (s[i++] - '0'), ++digits;
    if (digits == 0 || i + 1 >= s.size() || s[i] != '.' || !std::isdigit(static_cast<unsigned char>(s[i + 1]))) return false;
    const int tenths = whole * 10 + (s[i + 1] - '0');
    if (tenths > 32767) return false;
    out = static_cast<int16_t>(minus ? -tenths : tenths);
    return true;
}

bool ParseStamp(const std::string& line, LocalTime& t) {
    // [dd/mm/yyyy hh:ii:ss]
    if (line.size() < 21 || line[0] != '[' || line[20] != ']') return false;
    int v[6];
    const size_t at[6] = {1, 4, 7, 12, 15, 18}, len[6] = {2, 2, 4, 2, 2, 2};
    for (int k = 0; k < 6; ++k) {
        v[k] = 0;
        for (size_t i = at[k]; i < at[k] + len[k]; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
            v[k] = v[k] * 10 + (line[i] - '0');
        }
    }
    t = {};
    t.Day = v[0];
    t.Month = v[1];
    t.Year = v[2];
    t.Hour = v[3];
    t.Minute = v[4];
    t.Second = v[5];
    return true;
}

}  // namespace

std::vector<TermoLogRecord> ReadTermoLogDay(const std::filesystem::path& file, const LocalTime& day) {
    std::vector<TermoLogRecord> out;
    std::ifstream f(file, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        TermoLogRecord r;
        if (!ParseStamp(line, r.At) || !r.At.SameDay(day)) continue;
        bool ours = true;
        size_t from = 21;
        for (int k = 0; k < 6 && ours; ++k) {
            const std::string cell = "d" + std::to_string(k + 1) + " ";
            const size_t at = line.find(cell, from);
            if (at == std::string::npos) {
                ours = false;
                break;
            }
            // Set first because ParseTenths leaves it alone when the cell holds words instead of a
            // number.
            r.Termo[static_cast<size_t>(k)] = kNoTermo;
            ParseTenths(line, at + cell.size(), r.Termo[static_cast<size_t>(k)]);
            from = at + cell.size();
        }
        if (ours) out.push_back(r);
    }
    return out;
}
