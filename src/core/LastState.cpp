/*
 * Writes the program's state as JSON text, reads it back after checking its form, and puts into
 * words what the columns were doing.
 */
#include "core/LastState.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/CrashSnapshot.h"

using nlohmann::json;

std::string LastStateText(const ProgVarRec& pv, const LocalTime& at) {
    const json j = {{"Time", FormatDateTime("%dd/%mm/%yyyy %hh:%ii:%ss", at)}, {"ProgVar", ProgVarToJson(pv)}};
    // Compact, on one line. Bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw on them.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool ReadLastState(const std::filesystem::path& file, LastStateRec& out) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    // An empty or oversized file is refused before any of it is loaded into memory.
    if (ec || size == 0 || size > kMaxSnapshotBytes) return false;
    std::ifstream f(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // With exceptions off, text that does not parse gives a discarded value, which is no object
    // and fails the next test.
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return false;
    const auto state = j.find("ProgVar");
    const auto time = j.find("Time");
    if (state == j.end() || !state->is_object() || time == j.end() || !time->is_string()) return false;
    // out is first touched here, after the checks, so a false result leaves it as it was.
    out.Time = time->get<std::string>();
    ProgVarFromJson(*state, out.ProgVar);
    return true;
}

std::string RunSummary(const ProgVarRec& pv) {
    const LogicParam& l = pv.Logic;
    const Logic_Col1& c = l.Col1;
    std::string col1 = "колонка 1 (Ректификация) ";
    // Mode and volumes are told only for a running or paused column; any other status reads as
    // stopped.
    if (c.Status == StatusRunning || c.Status == StatusPaused) {
        col1 += (c.Status == StatusRunning ? "работала в режиме " : "стояла на паузе в режиме ") + ModeName(c.Mode);
        col1 += ", отобрано: клапан 0 " + LitresText(c.v0_Volume) + " л, клапан 1 " + LitresText(c.v1_Volume) +
                " л, клапан 2 " + LitresText(c.v2_Volume) + " л";
    } else {
        col1 += "остановлена";
    }
    std::string out = col1;
    out += l.Col2.Work != 0 ? "; колонка 2 (Дистилляция) работала" : "; колонка 2 (Дистилляция) остановлена";
    out += l.Col3.Work != 0 ? "; колонка 3 (Брага) работала" : "; колонка 3 (Брага) остановлена";
    if (l.Alarm != 0) out += "; работа колонок 'Ректификация' и 'Дистилляция' была заблокирована аварией";
    return out;
}
