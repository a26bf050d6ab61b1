#include "core/Settings.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <type_traits>

#include "core/IniFile.h"
#include "core/IniFileWrite.h"
#include "core/Plant.h"
#include "core/SettingsMqtt.h"
#include "core/SettingsSaver.h"
#include "core/Utf8Path.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailedText = "Не удалось сохранить настройки в файле";
constexpr const char* kSavedAgainText = "Настройки сохранены в файле";
// A settings file is a few kilobytes; a larger file than this is not read at all, so that a
// stray huge file cannot hold up start-up or exhaust memory (and is never cut and written
// back short). The parsed form of short
// junk lines takes some 35 times their bytes, so the bound stays small: room for a line of a
// megabyte, about 70 MB of memory at worst.
constexpr size_t kMaxReadBytes = 2u << 20;

constexpr const char* kColorKeys[] = {"Color0", "Color1", "Color2", "Color3", "Color4",
                                      "Color5", "Color6", "Color7", "Color8"};
static_assert(std::size(kColorKeys) == std::tuple_size_v<decltype(SettingsRec::Color)>);

// Every key in the order it is written. Int keys keep their field's width and signedness;
// Flag keys are Booleans held as 0 or 1.
template <class Rec, class V>
void VisitSettings(Rec& s, V& v) {
    v.Group("Logic");
    v.Int("Performance", s.Performance);
    v.Int("TimeStable", s.TimeStable);
    v.Int("DelayMode", s.DelayMode);
    v.Int("TermoNextMode", s.TermoNextMode);
    v.Int("Col1_MinTermo", s.Col1_MinTermo);
    v.Int("MaxVolume_v0", s.MaxVolume_v0);
    v.Int("MaxVolume", s.MaxVolume);
    v.Int("Valve1_PWM", s.Valve1_PWM);
    v.Int("Valve2_Stable", s.Valve2_Stable);
    v.Int("Valve3_PWM", s.Valve3_PWM);
    v.Int("Valve3_Termo", s.Valve3_Termo);
    v.Int("Hysteresis_Col3", s.Hysteresis_Col3);
    v.Flag("Check_d6", s.Check_d6);
    v.Int("Termo_d6", s.Termo_d6);
    v.Int("Hysteresis_d6", s.Hysteresis_d6);
    v.Flag("Col1_Auto", s.Col1_Auto);
    v.Flag("CheckStopColumn", s.CheckStopColumn);

    v.Group("Log");
    v.Flag("InfoShow", s.InfoShow);
    v.Flag("InfoFile", s.InfoFile);
    v.Flag("WarnShow", s.WarnShow);
    v.Flag("WarnFile", s.WarnFile);
    v.Flag("ErrShow", s.ErrShow);
    v.Flag("ErrFile", s.ErrFile);
    v.Flag("AutoScroll", s.AutoScroll);
    v.Flag("CheckSavesSec", s.CheckSavesSec);
    v.Flag("CheckModify", s.CheckModify);
    v.Flag("CheckMaxTermo", s.CheckMaxTermo);
    v.Flag("CheckSensorErr", s.CheckSensorErr);
    v.Int("SavesSec", s.SavesSec);
    v.Int("Modify", s.Modify);
    v.Int("MaxTermo", s.MaxTermo);

    v.Group("Graph");
    for (size_t i = 0; i < std::size(kColorKeys); ++i) v.Int(kColorKeys[i], s.Color[i]);
    v.Flag("NewDay", s.NewDay);
    v.Flag("AutoScroll", s.GraphAutoScroll);

    v.Group("Sensor");
    v.Int("NumPort", s.NumPort);
    v.Flag("Serial", s.Serial);
    v.Sensors(s.Sensors);

    v.Group("WinMain");
    v.Int("d1_Limit", s.d1_Limit);
    v.Int("d2_Limit", s.d2_Limit);
    v.Int("d3_Limit", s.d3_Limit);
    v.Int("d4_Limit", s.d4_Limit);
    v.Int("d5_LimitMax", s.d5_LimitMax);
    v.Int("d5_LimitMin", s.d5_LimitMin);

    v.OptionalGroup("Output", s.Output.Present);
    v.Int("DeviceIndex", s.Output.DeviceIndex);
    v.Text("DevicePort", s.Output.DevicePort);

    v.Mqtt(s.Mqtt);

    v.OptionalGroup("Web", s.Web.Present);
    v.Flag("Enabled", s.Web.Enabled);
    v.Text("Listen", s.Web.Listen);
    v.Int("Port", s.Web.Port);
    v.Text("PasswordFile", s.Web.PasswordFile);
}

// n of a key "id_<n>" (folded) written the plain way, 0 when the key is anything else.
int64_t SensorKeyIndex(const std::string& key) {
    constexpr std::string_view kPrefix = "id_";
    if (key.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
    const std::string_view digits = std::string_view(key).substr(kPrefix.size());
    if (digits.empty() || digits.size() > 10 || digits[0] == '0') return 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
    }
    return IniParseInt(digits);
}

class Reader {
public:
    explicit Reader(const IniDocument& doc) : doc_(doc) {}
    void Group(const char* name) { section_ = doc_.Find(name); }
    void OptionalGroup(const char* name, uint8_t& present) {
        Group(name);
        present = section_ ? 1 : 0;
    }
    template <class T>
    void Int(const char* key, T& field) {
        // The low-order bits of the value, as the field is wide.
        if (const std::string* v = Find(key)) field = static_cast<T>(IniParseInt(*v));
    }
    void Flag(const char* key, uint8_t& field) {
        if (const std::string* v = Find(key)) field = IniParseInt(*v) != 0 ? 1 : 0;
    }
    void Text(const char* key, std::string& field) {
        if (const std::string* v = Find(key)) field = IniCleanText(*v);
    }
    void Sensors(std::vector<StoredSensor>& table) {
        int32_t count = 0;
        Int("SensorsCount", count);
        if (!section_ || count <= 0) return;
        // Only the ID_n keys that are there are visited, in the order of n, so that a huge
        // SensorsCount costs nothing.
        std::map<int64_t, const std::string*> ids;
        for (const auto& [key, value] : section_->Lines()) {
            const int64_t n = SensorKeyIndex(key);
            if (n >= 1 && n <= count) ids.emplace(n, &value);  // the first line of a key counts
        }
        for (const auto& [n, value] : ids) {
            StoredSensor e;
            e.ID = IniParseInt(*value);
            if (e.ID == 0) continue;
            Int(("Use_" + std::to_string(n)).c_str(), e.Use);
            table.push_back(e);
        }
    }
    void Mqtt(MqttSettingsRec& m) { ReadMqttGroup(doc_, m); }

private:
    const std::string* Find(const char* key) const { return section_ ? section_->Find(key) : nullptr; }
    const IniDocument& doc_;
    const IniSection* section_ = nullptr;
};

class Writer {
public:
    void Group(const char* name) {
        skip_ = false;
        w_.Group(name);
    }
    // A group written only when the file had it: its keys are left out too.
    void OptionalGroup(const char* name, const uint8_t& present) {
        skip_ = !present;
        if (!skip_) w_.Group(name);
    }
    template <class T>
    void Int(const char* key, const T& field) {
        if (skip_) return;
        if constexpr (std::is_signed_v<T>) w_.Value(key, static_cast<int64_t>(field));
        else w_.Value(key, static_cast<uint64_t>(field));
    }
    void Flag(const char* key, const uint8_t& field) {
        if (!skip_) w_.Value(key, static_cast<uint64_t>(field));
    }
    void Text(const char* key, const std::string& field) {
        if (!skip_) w_.TextValue(key, IniCleanText(field));
    }
    void Sensors(const std::vector<StoredSensor>& table) {
        Int("SensorsCount", static_cast<int32_t>(table.size()));
        // Entries keep their position number; an empty entry leaves a gap that loading skips.
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].ID == 0) continue;
            const std::string n = std::to_string(i + 1);
            Int(("ID_" + n).c_str(), table[i].ID);
            Int(("Use_" + n).c_str(), table[i].Use);
        }
    }
    void Mqtt(const MqttSettingsRec& m) { WriteMqttGroup(w_, m); }
    const std::string& Text() const { return w_.Text(); }

private:
    IniWriter w_;
    bool skip_ = false;
};

fs::path SettingsPath(const Plant& p) { return p.ProgramDir / kSettingsFileName; }

struct FileBytes {
    enum State { Missing,
                 Read,
                 Unreadable,
                 TooLarge } state = Missing;
    std::string bytes;
    uintmax_t size = 0;
};

// The file's bytes. Missing: nothing there, or not a plain file (a pipe or a device would
// block the read). A file that cannot be read whole is Unreadable or TooLarge, never cut.
FileBytes ReadSettingsBytes(const fs::path& path) {
    FileBytes r;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return r;
    r.state = FileBytes::Unreadable;
    r.size = fs::file_size(path, ec);
    if (ec) return r;
    if (r.size > kMaxReadBytes) {
        r.state = FileBytes::TooLarge;
        return r;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) return r;
    // One byte beyond the bound tells a file that grew meanwhile.
    r.bytes.resize(kMaxReadBytes + 1);
    f.read(r.bytes.data(), static_cast<std::streamsize>(r.bytes.size()));
    if (f.bad()) return r;
    r.bytes.resize(static_cast<size_t>(f.gcount()));
    if (r.bytes.size() > kMaxReadBytes) {
        r.bytes.clear();
        r.state = FileBytes::TooLarge;
        return r;
    }
    r.state = FileBytes::Read;
    return r;
}

std::string UnreadableWarning(const FileBytes& f, const fs::path& path) {
    const std::string tail = ": программа работает с настройками по умолчанию и этот файл не изменит";
    if (f.state == FileBytes::TooLarge)
        return "Файл настроек " + Utf8Path(path) + " слишком велик (" + std::to_string(f.size) + " байт) и не прочитан" + tail;
    return "Не удалось прочитать файл настроек " + Utf8Path(path) + tail;
}

}  // namespace

SettingsRec SettingsFromIni(std::string_view bytes) {
    SettingsRec s;
    const IniDocument doc = IniDocument::Parse(bytes);
    Reader r(doc);
    VisitSettings(s, r);
    return s;
}

std::string SettingsToIni(const SettingsRec& s) {
    Writer w;
    VisitSettings(s, w);
    return w.Text();
}

SettingsLoadResult LoadSettings(Plant& p, const fs::path& seedDir) {
    SettingsLoadResult result;
    fs::path path = SettingsPath(p);
    FileBytes file = ReadSettingsBytes(path);
    std::error_code ec;
    // A per-user folder without a file of its own starts from the one beside the program.
    const bool seeding = file.state == FileBytes::Missing && !seedDir.empty() &&
                         !fs::exists(fs::symlink_status(path, ec));
    if (seeding) {
        const fs::path seed = seedDir / kSettingsFileName;
        FileBytes seedFile = ReadSettingsBytes(seed);
        if (seedFile.state != FileBytes::Missing) {
            path = seed;
            file = std::move(seedFile);
            if (file.state == FileBytes::Read && IniWriteFileAtomic(SettingsPath(p), file.bytes))
                result.copiedFrom = seed;
        }
    }

    SettingsRec loaded = SettingsFromIni(file.bytes);
    // Running on defaults is fine; writing them over the operator's file is not.
    const bool unreadable = file.state == FileBytes::Unreadable || file.state == FileBytes::TooLarge;
    p.SettingsFileUnreadable = unreadable ? 1 : 0;
    if (unreadable) result.warning = UnreadableWarning(file, path);
    // The table is empty at start-up; loading appends to whatever is there.
    std::vector<StoredSensor> table = std::move(p.Settings.Sensors);
    table.insert(table.end(), loaded.Sensors.begin(), loaded.Sensors.end());
    loaded.Sensors = std::move(table);
    p.Settings = std::move(loaded);

    // No file anywhere: the operator finds the one in use in the folder in use.
    if (seeding && file.state == FileBytes::Missing)
        result.created = IniWriteFileAtomic(SettingsPath(p), SettingsToIni(p.Settings));
    return result;
}

namespace {

// A save that keeps failing is retried every eleven ticks: one warning per streak, and one
// line when the settings reach the file again. A save the operator asked for (OK, Apply) says
// each time that it failed: a warning in the log from an earlier streak does not tell him that
// this one did not reach the file either.
bool SaveOutcome(Plant& p, bool ok, bool asked) {
    if (!ok) {
        if (!p.SettingsSaveFailing || asked) p.Report(kSaveFailedText, LogWarn);
        p.SettingsSaveFailing = 1;
        return false;
    }
    if (p.SettingsSaveFailing) {
        p.SettingsSaveFailing = 0;
        p.Report(kSavedAgainText, LogInfo);
    }
    return true;
}

// With a saver the text is handed over (true) and the outcome comes back later; without one
// the file is written here.
bool StartSave(Plant& p, bool deferred, bool asked) {
    if (p.SettingsFileUnreadable) return SaveOutcome(p, false, asked);
    if (p.settingsSaver) {
        p.settingsSaver->Save(SettingsPath(p), SettingsToIni(p.Settings), deferred, asked);
        return true;
    }
    return SaveOutcome(p, IniWriteFileAtomic(SettingsPath(p), SettingsToIni(p.Settings)), asked);
}

}  // namespace

bool SaveSettings(Plant& p) { return StartSave(p, false, true); }

void FinishSettingsSaves(Plant& p) {
    if (!p.settingsSaver) return;
    for (const SettingsSaver::Outcome& o : p.settingsSaver->TakeOutcomes()) {
        // A failed deferred save stays pending, unless a newer change runs its own countdown.
        if (!SaveOutcome(p, o.ok, o.asked) && o.deferred && p.SaveCountdown > 10) p.SaveCountdown = 0;
    }
}

void DeferredSaveStep(Plant& p) {
    if (p.SaveCountdown > 10) return;
    if (p.SaveCountdown == 10 && !StartSave(p, true, false)) {
        // Keep the change pending: try again in eleven ticks, and at shut-down.
        p.SaveCountdown = 0;
        return;
    }
    ++p.SaveCountdown;
}

void ScheduleSave(Plant& p) { p.SaveCountdown = 0; }

void SavePendingSettings(Plant& p) {
    if (p.SaveCountdown > 10) return;
    StartSave(p, false, false);
    p.SaveCountdown = kSaveIdle;
}
