#include "core/SettingsMqtt.h"

#include "core/ConstStruct.h"
#include "core/IniFile.h"

namespace {

template <class Rec, class V>
void VisitMqtt(Rec& m, V& v) {
    v.Flag("Enabled", m.Enabled);
    v.Text("Host", m.Host);
    v.Port("Port", m.Port, m.PortText);
    v.Text("User", m.User);
    v.Text("PasswordFile", m.PasswordFile);
    v.Text("Prefix", m.Prefix);
    v.Text("CaFile", m.CaFile);
    v.Flag("Discovery", m.Discovery);
    v.Text("DiscoveryPrefix", m.DiscoveryPrefix);
    v.Int("Republish", m.Republish);
}

// A decimal number 1..65535 and nothing else: "abc" or 4294985133 must not become a port.
bool ParsePort(std::string_view text, int32_t& port) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 5) return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return false;
    port = v;
    return true;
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
    void Port(const char* key, int32_t& field, std::string& text) {
        const std::string* v = section.Find(key);
        if (!v) return;
        text.clear();
        // An empty value leaves the default, as for the other keys of the group.
        if (v->find_first_not_of(" \t") == std::string::npos || ParsePort(*v, field)) return;
        // Kept as written: the warning names it, and a save writes it back unchanged.
        field = 0;
        text = IniCleanText(*v);
    }
};

struct GroupWriter {
    IniWriter& w;
    void Flag(const char* key, const uint8_t& field) { w.Value(key, static_cast<uint64_t>(field)); }
    void Int(const char* key, const int32_t& field) { w.Value(key, static_cast<int64_t>(field)); }
    void Text(const char* key, const std::string& field) { w.TextValue(key, IniCleanText(field)); }
    void Port(const char* key, const int32_t& field, const std::string& text) {
        if (text.empty()) Int(key, field);
        else Text(key, text);
    }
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
