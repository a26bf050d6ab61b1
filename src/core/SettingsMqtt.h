// Group [MQTT] of Setting.ini: read when it is there, written back only when it was.
#pragma once

#include <string>
#include <string_view>

class IniDocument;
class IniWriter;
struct MqttSettingsRec;

void ReadMqttGroup(const IniDocument& doc, MqttSettingsRec& m);
// Writes nothing unless m.Present.
void WriteMqttGroup(IniWriter& w, const MqttSettingsRec& m);

inline constexpr const char* kMqttGroup = "MQTT";
inline constexpr const char* kMqttDefaultPrefixStem = "stillctl/";
inline constexpr const char* kMqttDefaultDiscoveryPrefix = "homeassistant";
