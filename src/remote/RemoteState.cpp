/*
 * Turns the program state into maps from full MQTT topic to payload, along two paths that must
 * agree: PlantStateTopics writes the values, and DiscoveryMessages writes the configs that tell
 * Home Assistant where to read them. Both build their topics from the same slug tables through
 * Topic, so a renamed slug moves the value and the config's state_topic together. Nothing is
 * remembered between calls: the last published values, the node id and the set of assigned roles
 * all come in as arguments.
 */
#include "remote/RemoteState.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "control/logic.h"
#include "core/ProgramState.h"
#include "usb/USB.h"

namespace {

using nlohmann::json;

// Indexed by role, so the order is fixed and entry 0 only fills the unused role 0. The slugs also
// go into the discovery unique_id: changing one makes a new entity in Home Assistant.
constexpr std::array<const char*, 7> kPointSlugs = {"", "safety1", "condenser", "column", "still", "mash", "sensor6"};
// The labels of the main window, by role.
constexpr std::array<const char*, 7> kPointLabels = {"", "ав. ТСА", "ав. Конденсатор", "д. Колонна",
                                                     "д. Куб", "д. Брага", "д. №6"};

struct OutputBit {
    uint16_t bit;
    const char* slug;
    const char* label;  // discovery entity name, "" for none
    const char* deviceClass;
};
// Every row gets a state topic under "output/"; a row with an empty label gets no discovery
// entity.
constexpr OutputBit kOutputBits[] = {
    {OutColumn1, "column1", "", ""},
    {OutValve0, "valve0", "Кл. Головная фракция 1", "opening"},
    {OutValve1, "valve1", "Кл. Г. Фракция", "opening"},
    {OutValve2, "valve2", "Кл. Спирт", "opening"},
    {OutValve3, "valve3", "Кл. Т. Фракция", "opening"},
    {OutColumn2, "column2", "", ""},
    {OutMashMax, "mash_max", "", ""},
    {OutMashMin, "mash_min", "", ""},
    {OutSensor6, "pin6", "", ""},
    {OutAlarm, "alarm", "Сигнал аварии", "problem"},
};

// Discovery prefix and the program's own topics may hold any text; the JSON is built by the
// library, and bytes that are not UTF-8 are replaced rather than refused.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

const char* OnOff(bool on) { return on ? kPayloadOn : kPayloadOff; }

// The order of the checks decides what is shown: a closed port hides everything else, and a failed
// sensor shows its error even if it still holds an old reading. Without a fresh reading the last
// published text is repeated, or "no data" when nothing was published before.
std::string PointText(const ProgVarRec& pv, int role, const std::string& previous) {
    if (pv.Sensors.PortID == 0) return kPointNoData;
    const SensorParam* s = FindByRole(pv, role);
    if (!s) return kPointNotAssigned;
    if (s->Flag & SensorError) return kPointError;
    if (s->UpdateCount <= 0) return previous.empty() ? kPointNoData : previous;
    return TenthsText(s->Termo);
}

// The alarm matters only for a column that is neither running nor paused; those two states are
// reported as they are even while it is set.
std::string Column1Status(const LogicParam& l) {
    switch (l.Col1.Status) {
        case StatusRunning: return "работает";
        case StatusPaused: return "пауза";
        default: return l.Alarm ? "заблокирована" : "остановлена";
    }
}

// The length check keeps a name of a single quote from counting as both its opening and closing
// one.
std::string Column1Mode(uint8_t mode) {
    std::string name = ModeName(mode);
    // The names carry their own quotes for the log lines; a dashboard shows them bare.
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
    return name;
}

}  // namespace

const char* PointSlug(int role) {
    return role >= RoleSafety1 && role <= RoleSensor6 ? kPointSlugs[static_cast<size_t>(role)] : "";
}

std::string Topic(const std::string& prefix, const std::string& suffix) { return prefix + "/" + suffix; }

// The set of topics depends on the prefix alone, so two results for one prefix can be compared key
// by key. `previous` is looked up by full topic and must have been built with the same prefix, or
// a stale reading finds nothing to repeat.
TopicMap PlantStateTopics(const ProgramState& s, const std::string& prefix, const TopicMap& previous) {
    TopicMap m;
    const ProgVarRec& pv = s.ProgVar;
    const LogicParam& l = pv.Logic;
    for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
        const std::string t = Topic(prefix, std::string("temperature/") + PointSlug(role));
        const auto it = previous.find(t);
        m[t] = PointText(pv, role, it == previous.end() ? std::string() : it->second);
    }
    m[Topic(prefix, "column1/status")] = Column1Status(l);
    m[Topic(prefix, "column1/mode")] = Column1Mode(l.Col1.Mode);
    // A stopped column shows no text; its status says what the empty field means.
    const std::string& text = s.Text(DisplayText::Col1Status);
    m[Topic(prefix, "column1/text")] = text.empty() ? Column1Status(l) : text;
    m[Topic(prefix, "column2/status")] = l.Col2.Work ? "работает" : l.Alarm ? "заблокирована"
                                                                            : "остановлена";
    m[Topic(prefix, "column3/status")] = l.Col3.Work ? "работает" : "остановлена";
    m[Topic(prefix, "alarm")] = OnOff(l.Alarm != 0);

    const uint16_t word = s.OutputWord;
    m[Topic(prefix, "output/word")] = std::to_string(word);
    for (const OutputBit& b : kOutputBits) m[Topic(prefix, std::string("output/") + b.slug)] = OnOff(word & b.bit);
    return m;
}

// Works on bytes, not letters: in UTF-8 "дача" is eight bytes and becomes eight underscores. An
// empty prefix gets a fixed name, so the topic level is never empty.
std::string LegacyDiscoveryNodeId(const std::string& prefix) {
    std::string id;
    for (char c : prefix) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        id += ok ? c : '_';
    }
    return id.empty() ? "stillctl" : id;
}

std::string PrefixHash(const std::string& text, size_t digits) {
    uint64_t h = 14695981039346656037ull;
    // The unsigned type matters: a sign-extended byte above 0x7F would alter the upper bits of the
    // hash. The multiplication wraps modulo 2^64, as the algorithm expects.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    // Zero padding always gives 16 digits, so the leading part cut below never reaches past the
    // text.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(hex, std::min<size_t>(digits, 16));
}

// The result goes into config topics and unique ids, so it must stay the same from run to run;
// another hash or digit count would make a new device.
std::string DiscoveryNodeId(const std::string& prefix) {
    // The readable part alone maps "дача/колонна" and "баня/колонна" to the same text.
    return LegacyDiscoveryNodeId(prefix) + "_" + PrefixHash(prefix, 8);
}

uint32_t AssignedRoles(const ProgramState& s) {
    uint32_t roles = 0;
    for (int role = RoleSafety1; role <= RoleSensor6; ++role)
        if (FindByRole(s.ProgVar, role)) roles |= 1u << role;
    return roles;
}

// A role without a sensor is simply absent from the result, not present with an empty payload, so
// removing a config sent earlier is left to the caller.
TopicMap DiscoveryMessages(const std::string& discoveryPrefix, const std::string& nodeId,
                           const std::string& prefix, const DiscoveryOptions& options) {
    TopicMap m;
    const json device = {
        {"identifiers", json::array({nodeId})},
        {"name", kProductTitle},
        {"model", "stillctl"},
        {"sw_version", "1.0"},
    };
    // Entity ids are lower-case letters, digits and "_"; the node id keeps them apart per plant.
    std::string entityStem;
    // "My-Still_1a2b3c4d" becomes "my_still_1a2b3c4d"; unique_id keeps the node id unchanged.
    for (char c : nodeId) entityStem += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c == '-' ? '_'
                                                                                                             : c;
    auto entity = [&](const char* component, const std::string& object, const std::string& name,
                      const std::string& stateSuffix) {
        json j = {
            {"name", name},
            {"unique_id", nodeId + "_" + object},
            {"default_entity_id", std::string(component) + "." + entityStem + "_" + object},
            {"state_topic", Topic(prefix, stateSuffix)},
            {"availability_topic", Topic(prefix, kTopicAvailability)},
            {"payload_available", kPayloadOnline},
            {"payload_not_available", kPayloadOffline},
            {"device", device},
        };
        if (options.ExpireAfterSec > 0) j["expire_after"] = options.ExpireAfterSec;
        // Converted to a string so that the text is compared, not the pointer. The two payloads
        // must be the ones OnOff publishes, or the entity would not follow its topic.
        if (std::string(component) == "binary_sensor") {
            j["payload_on"] = kPayloadOn;
            j["payload_off"] = kPayloadOff;
        }
        return j;
    };
    auto put = [&](const char* component, const std::string& object, const json& j) {
        m[discoveryPrefix + "/" + component + "/" + nodeId + "/" + object + "/config"] = Dump(j);
    };

    for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
        if (!(options.AssignedRoles & (1u << role))) continue;
        const std::string slug = PointSlug(role);
        json j = entity("sensor", slug, kPointLabels[static_cast<size_t>(role)], "temperature/" + slug);
        j["device_class"] = "temperature";
        j["unit_of_measurement"] = "°C";
        j["state_class"] = "measurement";
        // "нет данных", "не выбран" and "ошибка" are not numbers: Home Assistant shows them as unknown.
        j["value_template"] = "{{ value if value | is_number else 'None' }}";
        put("sensor", slug, j);
    }
    put("sensor", "column1_status", entity("sensor", "column1_status", "Ректификация", "column1/status"));
    put("sensor", "column1_mode", entity("sensor", "column1_mode", "Режим ректификации", "column1/mode"));
    put("sensor", "column2_status", entity("sensor", "column2_status", "Дистилляция", "column2/status"));
    put("sensor", "column3_status", entity("sensor", "column3_status", "Брага", "column3/status"));

    json alarm = entity("binary_sensor", "alarm", "Аварийная блокировка", "alarm");
    alarm["device_class"] = "problem";
    put("binary_sensor", "alarm", alarm);
    for (const OutputBit& b : kOutputBits) {
        if (!*b.label) continue;
        // The "output_" part keeps the alarm signal output apart from the plant's "alarm" entity
        // above; with the same object name it would overwrite that config in the map.
        const std::string object = std::string("output_") + b.slug;
        json j = entity("binary_sensor", object, b.label, std::string("output/") + b.slug);
        j["device_class"] = b.deviceClass;
        put("binary_sensor", object, j);
    }
    return m;
}

// The library keeps object keys sorted, so the text comes out as level, text, time whatever the
// order here.
std::string EventPayload(const std::string& text, uint8_t level, const LocalTime& at) {
    const json j = {
        {"time", FormatDateTime("%dd/%mm/%yyyy %hh:%ii:%ss", at)},
        {"level", level},
        {"text", text},
    };
    return Dump(j);
}
