#include "core/CrashSnapshot.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "core/Clock.h"
#include "core/Plant.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const json* Member(const json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// The low-order bits of the number, as wide as the field; a fraction is cut off.
template <class T>
void NumValue(const json* v, T& field) {
    if (!v) return;
    if constexpr (std::is_floating_point_v<T>) {
        // A number too large for a double ("1e400") is no quantity.
        if (v->is_number() && std::isfinite(v->get<double>())) field = v->get<T>();
    } else if (v->is_number_unsigned()) {
        field = static_cast<T>(v->get<uint64_t>());
    } else if (v->is_number_integer()) {
        field = static_cast<T>(v->get<int64_t>());
    } else if (v->is_number_float()) {
        const double d = v->get<double>();
        constexpr double lo = static_cast<double>(std::numeric_limits<int64_t>::min());
        constexpr double hi = 9223372036854774784.0;  // the largest double below 2^63
        field = std::isnan(d) ? T(0) : static_cast<T>(static_cast<int64_t>(d < lo ? lo : d > hi ? hi
                                                                                                : d));
    } else if (v->is_boolean()) {
        field = static_cast<T>(v->get<bool>() ? 1 : 0);
    }
}

template <class T>
void Num(const json& obj, const char* name, T& field) {
    NumValue(Member(obj, name), field);
}

void Str(const json& obj, const char* name, std::string& field) {
    if (const json* v = Member(obj, name); v && v->is_string()) field = v->get<std::string>();
}

void ReadSensor(const json& j, SensorParam& s) {
    if (const json* sn = Member(j, "SN"); sn && sn->is_object()) {
        Num(*sn, "Type", s.SN.Type);
        if (const json* n = Member(*sn, "Number"); n && n->is_array()) {
            for (size_t i = 0; i < 6 && i < n->size(); ++i) NumValue(&(*n)[i], s.SN.Number[i]);
        }
        Num(*sn, "CRC", s.SN.CRC);
    }
    Num(j, "ID", s.ID);  // the same eight bytes as SN: applied last
    Num(j, "Use", s.Use);
    Num(j, "Termo", s.Termo);
    Num(j, "TermoLog", s.TermoLog);
    Num(j, "CountErr", s.CountErr);
    Num(j, "CountNoUpdate", s.CountNoUpdate);
    Num(j, "Count85Err", s.Count85Err);
    Num(j, "UpdateCount", s.UpdateCount);
    Num(j, "Flag", s.Flag);
}

void ReadCol1(const json& j, Logic_Col1& c) {
    Num(j, "Status", c.Status);
    Num(j, "Mode", c.Mode);
    Num(j, "ControlValves", c.ControlValves);
    Num(j, "PWM", c.PWM);
    Num(j, "CounterPWM", c.CounterPWM);
    Num(j, "DelayState", c.DelayState);
    Num(j, "CountDelay", c.CountDelay);
    Num(j, "Volume", c.Volume);
    Num(j, "VolumePWM", c.VolumePWM);
    Num(j, "v0_Volume", c.v0_Volume);
    Num(j, "v1_Volume", c.v1_Volume);
    Num(j, "v2_Volume", c.v2_Volume);
    Num(j, "v2_CloseState", c.v2_CloseState);
}

}  // namespace

void ProgVarFromJson(const json& root, ProgVarRec& pv) {
    pv = ProgVarRec{};
    if (!root.is_object()) return;
    Str(root, "LogInfo_FileName", pv.LogInfo_FileName);
    Str(root, "LogTermo_FileName", pv.LogTermo_FileName);
    if (const json* s = Member(root, "Sensors")) {
        if (const json* list = Member(*s, "Sensor"); list && list->is_array()) {
            pv.Sensors.Sensor.resize(list->size());
            for (size_t i = 0; i < list->size(); ++i) ReadSensor((*list)[i], pv.Sensors.Sensor[i]);
        }
        Num(*s, "CurrentSensor", pv.Sensors.CurrentSensor);
        Num(*s, "PortID", pv.Sensors.PortID);
        Num(*s, "Flags", pv.Sensors.Flags);
    }
    if (const json* l = Member(root, "Logic")) {
        Num(*l, "Alarm", pv.Logic.Alarm);
        if (const json* c = Member(*l, "Col1")) ReadCol1(*c, pv.Logic.Col1);
        if (const json* c = Member(*l, "Col2")) Num(*c, "Work", pv.Logic.Col2.Work);
        if (const json* c = Member(*l, "Col3")) {
            Num(*c, "Work", pv.Logic.Col3.Work);
            Num(*c, "PinMax", pv.Logic.Col3.PinMax);
            Num(*c, "PinMin", pv.Logic.Col3.PinMin);
            Num(*c, "OldMax", pv.Logic.Col3.OldMax);
            Num(*c, "OldMin", pv.Logic.Col3.OldMin);
        }
        Num(*l, "d6_Pin", pv.Logic.d6_Pin);
    }
    if (const json* c = Member(root, "Crash")) {
        Num(*c, "Count", pv.Crash.Count);
        Str(*c, "Err", pv.Crash.Err);
    }
    Num(root, "IsWin9x", pv.IsWin9x);
}

namespace {

bool IsStructural(char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"' || c == ' ' || c == '\t' ||
           c == '\r' || c == '\n';
}

// A member's name for the operator, whatever bytes it holds.
std::string Printable(std::string_view raw) {
    const std::string quoted = json(std::string(raw)).dump(-1, ' ', false, json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

// Where a value stands: "Logic.Col1.Volume", "Sensors.Sensor[1].Termo". Names are kept for the
// first kNamedDepth levels only (ProgVar has four): a file of a million nested arrays costs
// neither memory nor time per bad value.
constexpr size_t kNamedDepth = 8;

struct Frame {
    bool object;
    bool expectKey = true;  // object: the next string is a member's name
    size_t index = 0;       // array: the entry's place
};

struct Frames {
    std::vector<Frame> open;
    std::vector<std::string> keys;  // of the first kNamedDepth levels

    bool empty() const { return open.empty(); }
    Frame& back() { return open.back(); }
    void push(bool object) {
        open.push_back(Frame{object});
        if (open.size() <= kNamedDepth) keys.resize(open.size());
    }
    void pop() {
        open.pop_back();
        if (keys.size() > open.size()) keys.resize(open.size());
    }
    void setKey(std::string key) {
        if (open.size() <= kNamedDepth) keys[open.size() - 1] = std::move(key);
    }
    std::string Path() const {
        std::string path;
        for (size_t i = 0; i < open.size() && i < kNamedDepth; ++i) {
            if (open[i].object) path += (path.empty() ? "" : ".") + keys[i];
            else path += "[" + std::to_string(open[i].index) + "]";
        }
        return open.size() > kNamedDepth ? path + "..." : path;
    }
};

// The parser refuses a whole document for one value it cannot hold: a number beyond a double,
// a NaN or Infinity token, a string that is not UTF-8. Each such value inside the root is
// written as null here (which every field reads as none) and named in `unreadable`; a member
// whose name cannot be read loses its name. Nothing else is mended: text that is not JSON for
// another reason stays so, and so does a root that is one bad value.
std::string NullUnreadableValues(std::string_view text, std::vector<std::string>& unreadable) {
    std::string out;
    out.reserve(text.size());
    Frames frames;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const bool valueHere = !frames.empty() && (!frames.back().object || !frames.back().expectKey);
        if (c == '{' || c == '[') {
            frames.push(c == '{');
        } else if (c == '}' || c == ']') {
            if (!frames.empty()) frames.pop();
        } else if (c == ',' && !frames.empty()) {
            if (frames.back().object) frames.back().expectKey = true;
            else ++frames.back().index;
        } else if (c == ':' && !frames.empty() && frames.back().object) {
            frames.back().expectKey = false;
        } else if (c == '"') {
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            if (end >= text.size()) break;  // not closed: no JSON, whatever comes
            const std::string_view token = text.substr(i, end + 1 - i);
            const bool readable = json::accept(token.begin(), token.end());
            i = end + 1;
            if (!frames.empty() && frames.back().object && frames.back().expectKey) {
                const std::string_view raw = token.substr(1, token.size() - 2);
                frames.setKey(readable ? json::parse(token.begin(), token.end()).get<std::string>() : Printable(raw));
                if (!readable) {
                    unreadable.push_back(frames.Path());
                    out += "\"\"";
                    continue;
                }
            } else if (!readable && valueHere) {
                unreadable.push_back(frames.Path());
                out += "null";
                continue;
            }
            out += token;
            continue;
        } else if (!IsStructural(c)) {
            size_t end = i;
            while (end < text.size() && !IsStructural(text[end])) ++end;
            const std::string_view token = text.substr(i, end - i);
            i = end;
            if (valueHere && !json::accept(token.begin(), token.end())) {
                unreadable.push_back(frames.Path());
                out += "null";
            } else {
                out += token;
            }
            continue;
        }
        out += c;
        ++i;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

}  // namespace

bool ProgVarFromJsonText(std::string_view text, ProgVarRec& pv, std::vector<std::string>* unreadable) {
    json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    std::vector<std::string> left;
    if (root.is_discarded()) {
        const std::string mended = NullUnreadableValues(text, left);
        if (left.empty()) return false;
        root = json::parse(mended, nullptr, /*allow_exceptions=*/false);
        if (root.is_discarded()) return false;
    }
    ProgVarFromJson(root, pv);
    if (unreadable) *unreadable = std::move(left);
    return true;
}

json ProgVarToJson(const ProgVarRec& pv) {
    json sensors = json::array();
    for (const SensorParam& s : pv.Sensors.Sensor) {
        sensors.push_back({
            {"SN", {{"Type", s.SN.Type}, {"Number", {s.SN.Number[0], s.SN.Number[1], s.SN.Number[2], s.SN.Number[3], s.SN.Number[4], s.SN.Number[5]}}, {"CRC", s.SN.CRC}}},
            {"ID", s.ID},
            {"Use", s.Use},
            {"Termo", s.Termo},
            {"TermoLog", s.TermoLog},
            {"CountErr", s.CountErr},
            {"CountNoUpdate", s.CountNoUpdate},
            {"Count85Err", s.Count85Err},
            {"UpdateCount", s.UpdateCount},
            {"Flag", s.Flag},
        });
    }
    const Logic_Col1& c1 = pv.Logic.Col1;
    const Logic_Col3& c3 = pv.Logic.Col3;
    return {
        {"LogInfo_FileName", pv.LogInfo_FileName},
        {"LogTermo_FileName", pv.LogTermo_FileName},
        {"Sensors", {{"Sensor", std::move(sensors)}, {"CurrentSensor", pv.Sensors.CurrentSensor}, {"PortID", pv.Sensors.PortID}, {"Flags", pv.Sensors.Flags}}},
        {"Logic", {{"Alarm", pv.Logic.Alarm}, {"Col1", {{"Status", c1.Status}, {"Mode", c1.Mode}, {"ControlValves", c1.ControlValves}, {"PWM", c1.PWM}, {"CounterPWM", c1.CounterPWM}, {"DelayState", c1.DelayState}, {"CountDelay", c1.CountDelay}, {"Volume", c1.Volume}, {"VolumePWM", c1.VolumePWM}, {"v0_Volume", c1.v0_Volume}, {"v1_Volume", c1.v1_Volume}, {"v2_Volume", c1.v2_Volume}, {"v2_CloseState", c1.v2_CloseState}}}, {"Col2", {{"Work", pv.Logic.Col2.Work}}}, {"Col3", {{"Work", c3.Work}, {"PinMax", c3.PinMax}, {"PinMin", c3.PinMin}, {"OldMax", c3.OldMax}, {"OldMin", c3.OldMin}}}, {"d6_Pin", pv.Logic.d6_Pin}}},
        {"Crash", {{"Count", pv.Crash.Count}, {"Err", pv.Crash.Err}}},
        {"IsWin9x", pv.IsWin9x},
    };
}

bool IsProgramLogFile(const fs::path& programDir, const std::string& name) {
    if (name.empty()) return false;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return false;
    const fs::path file = PathFromUtf8(name);
    if (!file.is_absolute() || !file.has_filename()) return false;
    const fs::path leaf = file.filename();
    if (leaf == "." || leaf == "..") return false;
    // Folders compared as the system resolves them (links, "..", doubled separators).
    std::error_code ec1, ec2;
    const fs::path logDir = fs::weakly_canonical(programDir / "Log", ec1);
    const fs::path parent = fs::weakly_canonical(file.parent_path(), ec2);
    if (ec1 || ec2 || logDir != parent) return false;
    // The program makes no links there: one could lead anywhere.
    std::error_code ec;
    return !fs::is_symlink(file, ec) && !fs::is_directory(file, ec);
}

LogFileNames NewLogFileNames(const Plant& p) {
    const std::string stamp = FormatDateTime("%dd_%mm_%yyyy__%hh_%ii_%ss", p.Time().Now());
    return {Utf8Path(p.ProgramDir / "Log" / (stamp + ".log")), Utf8Path(p.ProgramDir / "Log" / ("Termo_" + stamp + ".log"))};
}

void ResolveCrashFileArgument(std::vector<std::string>& args, const fs::path& startDir) {
    if (args.size() < 2 || args[0] != kCrashFileSwitch || args[1].empty()) return;
    const fs::path given = PathFromUtf8(args[1]);
    if (given.is_relative() && !startDir.empty()) args[1] = Utf8Path(startDir / given);
}

bool ReadCrashSnapshot(Plant& p, const std::vector<std::string>& args, SnapshotNotes* notes) {
    if (notes) *notes = SnapshotNotes{};
    if (args.size() < 2 || args[0] != kCrashFileSwitch) return false;
    const fs::path path = PathFromUtf8(args[1]);
    std::error_code ec;
    // A link in the snapshot's place is neither read nor followed (the mode change below would
    // reach its target, anywhere): it is removed, the target left alone, and the start is fresh.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::remove(path, ec);
        if (notes) notes->refusedLink = args[1];
        return false;
    }
    if (!fs::is_regular_file(path, ec)) return false;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size == 0) return false;  // the supervisor's file is never empty: leave it alone

    bool applied = false;
    std::vector<std::string> unreadable;
    if (size <= kMaxSnapshotBytes) {
        std::ifstream f(path, std::ios::binary);
        std::string text(static_cast<size_t>(size), '\0');
        f.read(text.data(), static_cast<std::streamsize>(text.size()));
        applied = static_cast<uintmax_t>(f.gcount()) == size && ProgVarFromJsonText(text, p.ProgVar, &unreadable);
    }

    // Deleted whether it was taken or not, so that a broken file cannot come back next start.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::remove(path, ec);
    if (!applied) return false;

    // The log names come from outside: they may only name this program's own log files.
    // A name that is not there at all (a root that is not an object names none) is told apart
    // from one that pointed elsewhere.
    const LogFileNames fresh = NewLogFileNames(p);
    bool replaced = false, missing = false;
    for (auto [name, freshName] : {std::pair{&p.ProgVar.LogInfo_FileName, &fresh.info},
                                   std::pair{&p.ProgVar.LogTermo_FileName, &fresh.termo}}) {
        if (IsProgramLogFile(p.ProgramDir, *name)) continue;
        (name->empty() ? missing : replaced) = true;
        *name = *freshName;
    }
    if (notes) {
        notes->logNamesReplaced = replaced;
        notes->logNamesMissing = missing;
        notes->unreadable = std::move(unreadable);
    }
    return true;
}
