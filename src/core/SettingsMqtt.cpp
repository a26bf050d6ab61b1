#include "core/SettingsMqtt.h"

#include "core/ConstStruct.h"
#include "core/IniFile.h"

namespace {

template <class Rec, class V>
void VisitMqtt(Rec& m, V& v) {
    v.Flag("Enabled", m.Enabled);
    v.Text("Host", m.Host);
    v.Int("Port", m.Port);
    v.Text("User", m.User);
    v.Text("PasswordFile", m.PasswordFile);
    v.Text("Prefix", m.Prefix);
    v.Text("CaFile", m.CaFile);
    v.Flag("Discovery", m.Discovery);
    v.Text("DiscoveryPrefix", m.DiscoveryPrefix);
}

struct GroupReader {
    const IniSection& section;
    void Flag(const char* key, uint8_t& field) {
        if (const std::string* v = section.Find(key)) field = IniParseInt(*v) != 0 ? 1 : 0;
    }
    void Int(const char* key, int32_t& field) {
        if (const std::string* v = section.Find(key)) field = static_cast<int32_t>(IniParseInt(*v));
    }
    void Text(const char* key, std::string& field) {
        if (const std::string* v = section.Find(key)) field = IniCleanText(*v);
    }
};

struct GroupWriter {
    IniWriter& w;
    void Flag(const char* key, const uint8_t& field) { w.Value(key, static_cast<uint64_t>(field)); }
    void Int(const char* key, const int32_t& field) { w.Value(key, static_cast<int64_t>(field)); }
    void Text(const char* key, const std::string& field) { w.TextValue(key, IniCleanText(field)); }
};

}  // namespace

void ReadMqttGroup(const IniDocument& doc, MqttSettingsRec& m) {
    const IniSection* section = doc.Find(kMqttGroup);
    if (!section) return;
    m.Present = 1;
    GroupReader r{*section};
    VisitMqtt(m, r);
    // A password typed into this file would be readable by anyone who can read the settings:
    // it is never used, and the next save leaves it out.
    m.PasswordKeySeen = section->Find("Password") ? 1 : 0;
}

void WriteMqttGroup(IniWriter& w, const MqttSettingsRec& m) {
    if (!m.Present) return;
    w.Group(kMqttGroup);
    GroupWriter gw{w};
    VisitMqtt(m, gw);
}
