/*
 * Checks what the program would tell an MQTT broker, and which settings let it try, without
 * starting a broker. The state tests fill a Plant by hand, take a snapshot of it and compare the
 * resulting map of topics and payloads. The discovery tests build the Home Assistant announcements
 * for a prefix and check them against a table of allowed keys and against the topics of that same
 * state map. The settings tests feed records or INI text to ResolveRemoteConfig and look at the
 * resulting config or at the warning that explains a refusal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <map>
#include <set>

#include "control/logic.h"
#include "core/Plant.h"
#include "core/Settings.h"
#include "core/SettingsMqtt.h"
#include "remote/Remote.h"
#include "support/RecordingDisplay.h"
#include "support/TempDir.h"
#include "usb/USB.h"

namespace {

using nlohmann::json;

// The discovery test spells out the node id made from this prefix ("stillctl_test_" and eight hex
// digits), so a change here has to be made there too.
const std::string kPrefix = "stillctl/test";

// The role goes into both Use and the first serial byte, so two sensors of one role also share a
// serial number. Termo is in tenths of a degree: 784 is published as "78.4" and -5 as "-0.5". An
// updateCount of 0 makes the reading stale.
SensorParam Sensor(uint8_t role, int16_t termo, int16_t updateCount, uint8_t flag = 0, uint8_t family = kFamilyDS18B20) {
    SensorParam s;
    s.SN.Type = family;
    s.SN.Number[0] = role;
    s.Use = role;
    s.Termo = termo;
    s.UpdateCount = updateCount;
    s.Flag = flag;
    return s;
}

// The topics of the state a tick would leave now.
TopicMap State(Plant& p, const TopicMap& previous = {}) {
    // The topics are built from p.State, not from ProgVar, so the snapshot has to be taken first;
    // without it the changes a test made to ProgVar would not show.
    TakeProgramState(p);
    return PlantStateTopics(p.State, kPrefix, previous);
}
// at() throws when the topic is absent, so a point that is not published fails the test instead of
// reading as an empty string.
std::string Point(const TopicMap& m, int role) { return m.at(kPrefix + "/temperature/" + PointSlug(role)); }

// Each row has a fresh Plant with one port, one sensor list and perhaps an earlier payload, and
// gives the text expected for the column point.
TEST(RemoteState, MeasuringPointsReadAsTheWindowShowsThem) {
    struct Case {
        const char* what;
        int64_t portId;
        std::vector<SensorParam> sensors;
        std::string previous;
        std::string expected;
    };
    // The rows also fix which condition wins. A closed port gives "нет данных" even though a good
    // sensor is in the list, and SensorError gives "ошибка" even though the reading is fresh. The
    // stale rows carry 900, so a result of "90.0" would show that an old reading had leaked out.
    const Case cases[] = {
        {"no port open", 0, {Sensor(RoleColumn, 784, 4)}, "", "нет данных"},
        {"no sensor holds the role", 7, {}, "", "не выбран"},
        {"a non-temperature device does not count", 7, {Sensor(RoleColumn, 784, 4, 0, 0x01)}, "", "не выбран"},
        {"failed sensor", 7, {Sensor(RoleColumn, 784, 4, SensorError)}, "", "ошибка"},
        {"current reading", 7, {Sensor(RoleColumn, 784, 4)}, "", "78.4"},
        {"below zero", 7, {Sensor(RoleColumn, -5, 4)}, "", "-0.5"},
        {"stale reading keeps what was shown", 7, {Sensor(RoleColumn, 900, 0)}, "78.4", "78.4"},
        {"stale before anything was shown", 7, {Sensor(RoleColumn, 900, 0)}, "", "нет данных"},
        {"the first of two in a role", 7, {Sensor(RoleColumn, 100, 4), Sensor(RoleColumn, 200, 4)}, "", "10.0"},
    };
    for (const Case& c : cases) {
        Plant p;
        p.ProgVar.Sensors.PortID = c.portId;
        p.ProgVar.Sensors.Sensor = c.sensors;
        TopicMap previous;
        // An empty previous means that nothing was published before, so the topic is left out of
        // the map rather than entered with an empty payload.
        if (!c.previous.empty()) previous[kPrefix + "/temperature/column"] = c.previous;
        EXPECT_EQ(Point(State(p, previous), RoleColumn), c.expected) << c.what;
    }
}

// One Plant goes through two states: column 1 paused with a valve open, then the alarm latched
// while column 3 works. The second half builds on what the first left behind, such as
// ControlValves still being 2.
TEST(RemoteState, ColumnsOutputsAndTheLatchedAlarm) {
    Plant p;
    Logic_Col1& c1 = p.ProgVar.Logic.Col1;
    c1.Status = StatusPaused;
    c1.Mode = 4;
    c1.ControlValves = 2;
    ShowText(p, DisplayText::Col1Status, "Работа колонки приостановлена (пауза)");
    TopicMap m = State(p);
    EXPECT_EQ(m.at(kPrefix + "/column1/status"), "пауза");
    EXPECT_EQ(m.at(kPrefix + "/column1/mode"), "Работа клапана 2 (Спирт)");
    EXPECT_EQ(m.at(kPrefix + "/column1/text"), "Работа колонки приостановлена (пауза)");
    // The word is compared whole, so an extra output bit fails here even when no topic of its own
    // is checked.
    EXPECT_EQ(m.at(kPrefix + "/output/word"), std::to_string(OutColumn1 | OutValve2));
    EXPECT_EQ(m.at(kPrefix + "/output/valve2"), "ON");
    EXPECT_EQ(m.at(kPrefix + "/output/valve1"), "OFF");
    EXPECT_EQ(m.at(kPrefix + "/alarm"), "OFF");

    // The safety block: columns 1 and 2 read as blocked, every valve and column bit goes.
    c1.Status = StatusStopped;
    // With the window text cleared, the text topic has to fall back to the status word.
    ShowText(p, DisplayText::Col1Status, "");
    p.ProgVar.Logic.Alarm = 1;
    // Column 3 is set working to show that the alarm does not block it: its status stays
    // "работает" and its mash_max bit stays in the word beside the alarm bit.
    p.ProgVar.Logic.Col3.Work = 1;
    p.ProgVar.Logic.Col3.PinMax = 1;
    m = State(p);
    EXPECT_EQ(m.at(kPrefix + "/alarm"), "ON");
    EXPECT_EQ(m.at(kPrefix + "/output/alarm"), "ON");
    EXPECT_EQ(m.at(kPrefix + "/column1/status"), "заблокирована");
    // The window's empty status field is never an empty retained payload (that would delete it).
    EXPECT_EQ(m.at(kPrefix + "/column1/text"), "заблокирована");
    EXPECT_EQ(m.at(kPrefix + "/column2/status"), "заблокирована");
    EXPECT_EQ(m.at(kPrefix + "/column3/status"), "работает");
    // ControlValves was never reset, so this OFF comes from the alarm and not from the input.
    EXPECT_EQ(m.at(kPrefix + "/output/valve2"), "OFF");
    EXPECT_EQ(m.at(kPrefix + "/output/mash_max"), "ON");
    EXPECT_EQ(m.at(kPrefix + "/output/word"), std::to_string(OutAlarm | OutMashMax));
}

// What Home Assistant's MQTT discovery documentation lists for the two platforms announced here
// (sensor, binary_sensor): the keys, with the JSON type of each. "object_id" is not among them:
// deprecated, and no longer read; "default_entity_id" ("<platform>.<object id>") replaced it.
enum class JType { String,
                   Integer,
                   Object };
// A key missing from this table stops the discovery test at its ASSERT, so a new key in the
// payloads needs an entry here with its JSON type.
const std::map<std::string, JType> kDocumentedKeys = {
    {"name", JType::String},
    {"unique_id", JType::String},
    {"default_entity_id", JType::String},
    {"state_topic", JType::String},
    {"availability_topic", JType::String},
    {"payload_available", JType::String},
    {"payload_not_available", JType::String},
    {"device", JType::Object},
    {"device_class", JType::String},
    {"expire_after", JType::Integer},
    {"value_template", JType::String},
    // sensor only
    {"unit_of_measurement", JType::String},
    {"state_class", JType::String},
    // binary_sensor only
    {"payload_on", JType::String},
    {"payload_off", JType::String},
};
// These two sets only forbid: a key listed here must not appear on the other platform. Keys in
// neither set are accepted on both.
const std::set<std::string> kSensorOnly = {"unit_of_measurement", "state_class"};
const std::set<std::string> kBinaryOnly = {"payload_on", "payload_off"};
// The device map's documented keys that this program uses.
const std::set<std::string> kDeviceKeys = {"identifiers", "name", "model", "sw_version", "manufacturer"};

// Integer is strict: 180 passes, while 180.0 and the string "180" do not.
bool HasType(const json& v, JType t) {
    switch (t) {
        case JType::String: return v.is_string();
        case JType::Integer: return v.is_number_integer();
        case JType::Object: return v.is_object();
    }
    return false;
}

// Walks through every announcement, checks its topic, keys and values, and collects ids and names
// on the way so that duplicates and missing entities show up as well.
TEST(RemoteState, DiscoveryPayloadsFollowHomeAssistantsDocumentedSchemaAndPointAtRealTopics) {
    const std::string node = DiscoveryNodeId(kPrefix);
    EXPECT_TRUE(std::regex_match(node, std::regex("stillctl_test_[0-9a-f]{8}"))) << node;
    DiscoveryOptions o;
    // A value set by the test, looked for again as expire_after in each payload, which shows that
    // the option is carried through.
    o.ExpireAfterSec = 180;
    const TopicMap d = DiscoveryMessages("homeassistant", node, kPrefix, o);
    Plant p;
    // A Plant with no sensors is enough here, because the test needs the state topics to exist and
    // not to hold readings.
    const TopicMap state = State(p);
    // The node id can go into the pattern unescaped, since the check above allows only letters,
    // digits and underscores in it.
    const std::regex topicForm("homeassistant/(sensor|binary_sensor)/" + node + "/[A-Za-z0-9_-]+/config");
    std::set<std::string> ids, entityIds, names;
    int sensors = 0, binary = 0;
    for (const auto& [topic, payload] : d) {
        SCOPED_TRACE(topic);
        // The match keeps iterators into topic, which belongs to the map d, so platform[1] stays
        // valid for the whole pass.
        std::smatch platform;
        ASSERT_TRUE(std::regex_match(topic, platform, topicForm));
        const bool isBinary = platform[1] == "binary_sensor";
        // With exceptions off, bad JSON gives a discarded value that is not an object, so the next
        // line reports the payload instead of the parse throwing.
        const json j = json::parse(payload, nullptr, false);
        ASSERT_TRUE(j.is_object()) << payload;
        for (const auto& [key, value] : j.items()) {
            const auto documented = kDocumentedKeys.find(key);
            ASSERT_NE(documented, kDocumentedKeys.end()) << "not a documented key: " << key;
            EXPECT_TRUE(HasType(value, documented->second)) << key << " = " << value;
            EXPECT_FALSE(isBinary && kSensorOnly.count(key)) << key;
            EXPECT_FALSE(!isBinary && kBinaryOnly.count(key)) << key;
        }
        for (const char* key : {"name", "unique_id", "default_entity_id", "state_topic", "availability_topic", "device",
                                "expire_after"})
            EXPECT_TRUE(j.contains(key)) << key;
        EXPECT_FALSE(j.contains("object_id"));
        // "<platform>.<object id>": lower-case letters, digits and "_", one per entity of all plants.
        const std::string entityId = j.value("default_entity_id", "");
        EXPECT_TRUE(std::regex_match(entityId, std::regex(std::string(platform[1]) + "\\.[a-z0-9_]+"))) << entityId;
        // The hash of the prefix is what keeps entity ids of two plants apart when the rest of the
        // id is the same.
        EXPECT_NE(entityId.find(PrefixHash(kPrefix, 8)), std::string::npos) << entityId;
        EXPECT_TRUE(entityIds.insert(entityId).second) << "default_entity_id twice";
        EXPECT_TRUE(ids.insert(j.value("unique_id", "")).second) << "unique_id twice";
        names.insert(j.value("name", ""));
        EXPECT_EQ(j["expire_after"], 180);
        for (const auto& [key, value] : j["device"].items()) EXPECT_TRUE(kDeviceKeys.count(key)) << "device." << key;
        ASSERT_TRUE(j["device"]["identifiers"].is_array());
        // The node id is the single identifier in each payload, which makes Home Assistant group
        // the entities under one device.
        EXPECT_EQ(j["device"]["identifiers"], json::array({node}));
        EXPECT_EQ(j["availability_topic"], kPrefix + "/availability");
        EXPECT_EQ(j["payload_available"], "online");
        EXPECT_EQ(j["payload_not_available"], "offline");
        // Every entity reads a topic that the program really publishes.
        EXPECT_TRUE(state.count(j["state_topic"].get<std::string>())) << j["state_topic"];
        if (isBinary) {
            ++binary;
            EXPECT_EQ(j["payload_on"], "ON");
            EXPECT_EQ(j["payload_off"], "OFF");
            // The announced payload_on and payload_off are of use only if the state topic carries
            // exactly these words, so the real state is read back.
            const std::string now = state.at(j["state_topic"].get<std::string>());
            EXPECT_TRUE(now == "ON" || now == "OFF") << now;
        } else {
            ++sensors;
        }
        if (j.value("device_class", "") == "temperature") EXPECT_EQ(j["unit_of_measurement"], "°C");
    }
    EXPECT_EQ(sensors, 6 + 4);  // the six points, three column states and column 1's mode
    // A lower bound, so further outputs can be announced without changing this test; the names
    // below pin the ones that must be there.
    EXPECT_GE(binary, 5);       // the alarm and the four valves at least
    for (const char* n : {"ав. ТСА", "ав. Конденсатор", "д. Колонна", "д. Куб", "д. Брага", "д. №6", "Кл. Г. Фракция",
                          "Кл. Спирт", "Кл. Т. Фракция", "Аварийная блокировка"})
        EXPECT_TRUE(names.count(n)) << n;
}

// Prefixes that the readable part alone would map to one device.
TEST(RemoteState, PrefixesThatLookAlikeMakeDevicesAndEntitiesOfTheirOwn) {
    // The first two pairs get the same id from LegacyDiscoveryNodeId. The last two already differ
    // there, by letter case or by the hyphen, but would still meet in an entity id, which has only
    // lower-case letters, digits and underscores.
    const std::pair<const char*, const char*> pairs[] = {
        {"дача/колонна", "баня/колонна"},
        {"still/a", "still_a"},
        {"Still", "still"},
        {"a-b", "a_b"},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(std::string(a) + " / " + b);
        // Expects equal legacy ids for the first two pairs and different ones for "Still" and
        // "a-b", so the table really contains collisions for the new id to resolve.
        EXPECT_EQ(LegacyDiscoveryNodeId(a) == LegacyDiscoveryNodeId(b), std::string(a) != "Still" && std::string(a) != "a-b");
        ASSERT_NE(DiscoveryNodeId(a), DiscoveryNodeId(b));
        EXPECT_EQ(DiscoveryNodeId(a), DiscoveryNodeId(a));  // the same every run
        EXPECT_TRUE(std::regex_match(DiscoveryNodeId(a), std::regex("[A-Za-z0-9_-]+")));
        // Nothing of one plant's discovery is the other's: topics, ids, entity ids, device.
        std::set<std::string> seen;
        std::set<std::string> devices;
        // Both prefixes fill the same set, so anything they share fails as a second insert. The
        // "uid:" and "eid:" marks keep a unique id and an entity id with the same text from
        // counting as a clash.
        for (const char* prefix : {a, b}) {
            for (const auto& [topic, payload] : DiscoveryMessages("homeassistant", DiscoveryNodeId(prefix), prefix)) {
                const json j = json::parse(payload);
                EXPECT_TRUE(seen.insert(topic).second) << topic;
                EXPECT_TRUE(seen.insert("uid:" + j["unique_id"].get<std::string>()).second);
                EXPECT_TRUE(seen.insert("eid:" + j["default_entity_id"].get<std::string>()).second);
                devices.insert(j["device"]["identifiers"][0].get<std::string>());
            }
        }
        EXPECT_EQ(devices.size(), 2u);
    }
}

// A point that no sensor holds has no entity (it could only ever read unknown).
TEST(RemoteState, OnlyMeasuringPointsThatASensorHoldsGetAnEntity) {
    Plant p;
    p.ProgVar.Sensors.PortID = 7;
    // The third sensor has the mash role but family 0x01, which is not a temperature sensor, so it
    // must leave no bit in the mask and get no entity.
    p.ProgVar.Sensors.Sensor = {Sensor(RoleColumn, 784, 4), Sensor(RoleStillPot, 500, 4), Sensor(RoleMash, 0, 4, 0, 0x01)};
    TakeProgramState(p);
    DiscoveryOptions o;
    o.AssignedRoles = AssignedRoles(p.State);
    // The mask has one bit per role, at the position of the role's number.
    EXPECT_EQ(o.AssignedRoles, (1u << RoleColumn) | (1u << RoleStillPot));
    const std::string node = DiscoveryNodeId(kPrefix);
    const TopicMap d = DiscoveryMessages("homeassistant", node, kPrefix, o);
    // The loop covers the roles without a usable sensor too: their config topic must be absent,
    // not just empty.
    for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
        const bool held = role == RoleColumn || role == RoleStillPot;
        EXPECT_EQ(d.count("homeassistant/sensor/" + node + "/" + PointSlug(role) + "/config"), held ? 1u : 0u) << role;
    }
    EXPECT_EQ(d.count("homeassistant/binary_sensor/" + node + "/alarm/config"), 1u);
}

// The byte \xff is never valid in UTF-8, and the JSON library by default throws when asked to
// write such a string, so EventPayload has to deal with it first.
TEST(RemoteState, AnEventIsJsonEvenForTextThatIsNotUtf8) {
    const json j = json::parse(EventPayload("Ошибка \xff датчика", LogErr, LocalTime{2026, 12, 21, 14, 3, 7}));
    EXPECT_EQ(j["time"], "21/12/2026 14:03:07");
    EXPECT_EQ(j["level"], 2);
    // rfind with position 0 tests for a prefix. Only the text before the bad byte is pinned, not
    // what takes the place of that byte.
    EXPECT_EQ(j["text"].get<std::string>().rfind("Ошибка ", 0), 0u);
}

// Starts from a record that resolves as it stands, so a test can change one thing and know what
// caused a refusal. GoogleTest builds a new fixture for each test, with its own folder.
struct ResolveFixture : ::testing::Test {
    TempDir dir;
    MqttSettingsRec m;
    RemoteConfig cfg;
    std::string warning;
    ResolveFixture() {
        m.Present = 1;
        m.Enabled = 1;
        m.Host = "127.0.0.1";
    }
    // The result lands in cfg and warning, which later calls in the same test reuse, so check them
    // before resolving again.
    bool Resolve(const std::string& host = "pc") { return ResolveRemoteConfig(m, dir.path(), host, cfg, warning); }
    // The mode is set after writing because the mode of a newly created file depends on the umask.
    // The name is stored without a folder and is looked up in the directory given to Resolve.
    void PasswordFile(const std::string& text, mode_t mode) {
        WriteFileBytes(dir / "mqtt.pw", text);
        chmod((dir / "mqtt.pw").c_str(), mode);
        m.PasswordFile = "mqtt.pw";
    }
};

TEST_F(ResolveFixture, SettingsThatCannotWorkAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::function<void(MqttSettingsRec&)> change;
        const char* inWarning;  // nullptr: refused silently
    };
    // The two port rows differ in what the warning can quote: the number when only Port is set,
    // and the written text when PortText holds something that is no number.
    const Case cases[] = {
        {"switched off", [](MqttSettingsRec& s) { s.Enabled = 0; }, nullptr},
        {"no host", [](MqttSettingsRec& s) { s.Host.clear(); }, "Host"},
        {"port out of range", [](MqttSettingsRec& s) { s.Port = 70000; }, "порт (Port) \"70000\""},
        {"port that is no number", [](MqttSettingsRec& s) { s.Port = 0; s.PortText = "abc"; }, "порт (Port) \"abc\""},
        {"republish period of 0", [](MqttSettingsRec& s) { s.Republish = 0; }, "Republish"},
        {"wildcard in the prefix", [](MqttSettingsRec& s) { s.Prefix = "still/#"; }, "Prefix"},
        {"broker topic as prefix", [](MqttSettingsRec& s) { s.Prefix = "$SYS/x"; }, "Prefix"},
        {"missing password file", [](MqttSettingsRec& s) { s.User = "u"; s.PasswordFile = "nothere"; }, "Не найден файл пароля"},
    };
    for (const Case& c : cases) {
        // The rows share the fixture's record, so it is put back after each one. Otherwise Enabled
        // = 0 from the first row would silently refuse all the later ones.
        MqttSettingsRec saved = m;
        c.change(m);
        EXPECT_FALSE(Resolve()) << c.what;
        if (c.inWarning) EXPECT_NE(warning.find(c.inWarning), std::string::npos) << c.what << ": " << warning;
        else EXPECT_TRUE(warning.empty()) << c.what;
        m = saved;
    }
}

// A port is a decimal number 1..65535 as written: nothing else turns into one, and the
// warning names what the file says; a save writes it back as it was.
TEST(RemoteSettings, APortThatIsNoPortIsNamedAsWrittenAndKept) {
    struct Case {
        const char* text;
        int port;             // 0: refused
        const char* written;  // what a save writes back
    };
    // 4294985133 is 2^32 + 17837, so a parser that cut it to 32 bits would accept it as port
    // 17837. Blanks around a number are dropped, and an empty value means the default 1883.
    const Case cases[] = {
        {"1883", 1883, "Port = 1883"},
        {" 8883 ", 8883, "Port = 8883"},
        {"65535", 65535, "Port = 65535"},
        {"abc", 0, "Port = abc"},
        {"4294985133", 0, "Port = 4294985133"},
        {"0", 0, "Port = 0"},
        {"-1883", 0, "Port = -1883"},
        {"1883x", 0, "Port = 1883x"},
        {"", 1883, "Port = 1883"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Port = ") + c.text);
        const SettingsRec s = SettingsFromIni(std::string("[MQTT]\r\nEnabled = 1\r\nHost = h\r\nPort = ") + c.text + "\r\n");
        // The line end is part of the search, so "Port = 1883x" cannot pass for "Port = 1883".
        EXPECT_NE(SettingsToIni(s).find(std::string(c.written) + "\r\n"), std::string::npos) << SettingsToIni(s);
        RemoteConfig cfg;
        std::string warning;
        TempDir dir;
        const bool ok = ResolveRemoteConfig(s.Mqtt, dir.path(), "pc", cfg, warning);
        EXPECT_EQ(ok, c.port != 0) << warning;
        if (ok) {
            EXPECT_EQ(cfg.Link.Port, c.port);
        } else {
            EXPECT_NE(warning.find(std::string("(Port) \"") + c.text + "\""), std::string::npos) << warning;
            EXPECT_NE(warning.find("от 1 до 65535"), std::string::npos) << warning;
        }
    }
}

TEST_F(ResolveFixture, PrefixDefaultsToTheComputerNameAsOneTopicLevel) {
    // The slash, the plus and the hash would each have a meaning in a topic, so each becomes an
    // underscore: "pc/1+#" turns into "pc_1__".
    ASSERT_TRUE(Resolve("pc/1+#"));
    EXPECT_EQ(cfg.Prefix, "stillctl/pc_1__");
    EXPECT_EQ(cfg.Link.AvailabilityTopic, "stillctl/pc_1__/availability");
    EXPECT_EQ(cfg.DiscoveryPrefix, "homeassistant");
    EXPECT_EQ(cfg.Link.KeepAliveSec, 10);
    // A prefix from the settings may have several levels and keeps its inner slash; only the
    // trailing one is dropped, which avoids an empty level before "/availability".
    m.Prefix = "дача/still/";
    ASSERT_TRUE(Resolve());
    EXPECT_EQ(cfg.Prefix, "дача/still");
}

TEST_F(ResolveFixture, ThePasswordIsTakenOnlyFromAFileThatOnlyItsOwnerCanRead) {
    m.User = "still";
    // The second line and the CRLF are there to show that the password is the first line alone,
    // without its line end.
    PasswordFile("s3cret-pass\r\nsecond line\r\n", 0644);
    EXPECT_FALSE(Resolve());
    EXPECT_NE(warning.find("chmod 600"), std::string::npos) << warning;
    // The warning must not quote the file's content, and after the refusal the config must not
    // hold the password either.
    EXPECT_EQ(warning.find("s3cret"), std::string::npos);
    EXPECT_TRUE(cfg.Link.Password.empty());

    // Only the mode changes between the two calls, so the permissions alone decided the refusal.
    chmod((dir / "mqtt.pw").c_str(), 0600);
    ASSERT_TRUE(Resolve()) << warning;
    EXPECT_TRUE(cfg.Link.HasPassword);
    EXPECT_EQ(cfg.Link.Password, "s3cret-pass");

    // A password without a user name is refused as well, although the file itself is now
    // acceptable.
    m.User.clear();
    EXPECT_FALSE(Resolve());
    EXPECT_NE(warning.find("User"), std::string::npos);
}

TEST(RemoteStart, AClearTextPasswordInTheSettingsIsRefusedWithAWarningAndNeverLogged) {
    TempDir dir;
    RecordingDisplay display;
    Plant p;
    p.ProgramDir = dir.path();
    p.display = &display;
    // MQTT is switched off here, so the null result alone proves little; the point is that the
    // clear-text key is still reported.
    WriteFileBytes(dir / "Setting.ini", "[MQTT]\r\nEnabled = 0\r\nPassword = hunter2\r\n");
    LoadSettings(p);
    EXPECT_EQ(RemoteMonitor::Start(p, "pc"), nullptr);
    // An ASSERT, because the checks below index the first line. The exact count also shows that
    // the warning is logged once and nothing else is.
    ASSERT_EQ(display.logLines.size(), 1u);
    EXPECT_NE(display.logLines[0].line.find("PasswordFile"), std::string::npos);
    EXPECT_EQ(display.logLines[0].line.find("hunter2"), std::string::npos);
}

}  // namespace
