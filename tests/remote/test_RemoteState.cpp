#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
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

const std::string kPrefix = "stillctl/test";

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
    TakeProgramState(p);
    return PlantStateTopics(p.State, kPrefix, previous);
}
std::string Point(const TopicMap& m, int role) { return m.at(kPrefix + "/temperature/" + PointSlug(role)); }

TEST(RemoteState, MeasuringPointsReadAsTheWindowShowsThem) {
    struct Case {
        const char* what;
        int64_t portId;
        std::vector<SensorParam> sensors;
        std::string previous;
        std::string expected;
    };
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
        if (!c.previous.empty()) previous[kPrefix + "/temperature/column"] = c.previous;
        EXPECT_EQ(Point(State(p, previous), RoleColumn), c.expected) << c.what;
    }
}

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
    EXPECT_EQ(m.at(kPrefix + "/output/word"), std::to_string(OutColumn1 | OutValve2));
    EXPECT_EQ(m.at(kPrefix + "/output/valve2"), "ON");
    EXPECT_EQ(m.at(kPrefix + "/output/valve1"), "OFF");
    EXPECT_EQ(m.at(kPrefix + "/alarm"), "OFF");

    // The safety block: columns 1 and 2 read as blocked, every valve and column bit goes.
    c1.Status = StatusStopped;
    ShowText(p, DisplayText::Col1Status, "");
    p.ProgVar.Logic.Alarm = 1;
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
    EXPECT_EQ(m.at(kPrefix + "/output/valve2"), "OFF");
    EXPECT_EQ(m.at(kPrefix + "/output/mash_max"), "ON");
    EXPECT_EQ(m.at(kPrefix + "/output/word"), std::to_string(OutAlarm | OutMashMax));
}

TEST(RemoteState, DiscoveryMessagesCarryWhatHomeAssistantRequiresAndPointAtRealTopics) {
    const std::string node = DiscoveryNodeId(kPrefix);
    EXPECT_EQ(node, "stillctl_test");
    const TopicMap d = DiscoveryMessages("homeassistant", node, kPrefix);
    Plant p;
    const TopicMap state = State(p);
    const std::regex topicForm("homeassistant/(sensor|binary_sensor)/stillctl_test/[A-Za-z0-9_-]+/config");
    std::set<std::string> ids, names;
    int sensors = 0, binary = 0;
    for (const auto& [topic, payload] : d) {
        EXPECT_TRUE(std::regex_match(topic, topicForm)) << topic;
        const json j = json::parse(payload, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << payload;
        for (const char* key : {"name", "unique_id", "state_topic", "availability_topic", "device"})
            EXPECT_TRUE(j.contains(key)) << topic << " " << key;
        EXPECT_TRUE(ids.insert(j["unique_id"].get<std::string>()).second) << "unique_id twice: " << topic;
        names.insert(j["name"].get<std::string>());
        EXPECT_FALSE(j["device"]["identifiers"].empty());
        EXPECT_EQ(j["availability_topic"], kPrefix + "/availability");
        EXPECT_EQ(j["payload_available"], "online");
        EXPECT_EQ(j["payload_not_available"], "offline");
        // Every entity reads a topic that the program really publishes.
        EXPECT_TRUE(state.count(j["state_topic"].get<std::string>())) << j["state_topic"];
        if (topic.find("/binary_sensor/") != std::string::npos) {
            ++binary;
            EXPECT_EQ(j["payload_on"], "ON");
            EXPECT_EQ(j["payload_off"], "OFF");
            EXPECT_EQ(state.at(j["state_topic"].get<std::string>()).size() <= 3, true);
        } else {
            ++sensors;
        }
        if (j.value("device_class", "") == "temperature") EXPECT_EQ(j["unit_of_measurement"], "°C");
    }
    EXPECT_GE(sensors, 6);
    EXPECT_GE(binary, 5);  // the alarm and the four valves at least
    for (const char* n : {"ав. ТСА", "ав. Конденсатор", "д. Колонна", "д. Куб", "д. Брага", "д. №6", "Кл. Г. Фракция",
                          "Кл. Спирт", "Кл. Т. Фракция", "Аварийная блокировка"})
        EXPECT_TRUE(names.count(n)) << n;
}

TEST(RemoteState, AnEventIsJsonEvenForTextThatIsNotUtf8) {
    const json j = json::parse(EventPayload("Ошибка \xff датчика", LogErr, LocalTime{2026, 12, 21, 14, 3, 7}));
    EXPECT_EQ(j["time"], "21/12/2026 14:03:07");
    EXPECT_EQ(j["level"], 2);
    EXPECT_EQ(j["text"].get<std::string>().rfind("Ошибка ", 0), 0u);
}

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
    bool Resolve(const std::string& host = "pc") { return ResolveRemoteConfig(m, dir.path(), host, cfg, warning); }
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
    const Case cases[] = {
        {"switched off", [](MqttSettingsRec& s) { s.Enabled = 0; }, nullptr},
        {"no host", [](MqttSettingsRec& s) { s.Host.clear(); }, "Host"},
        {"port out of range", [](MqttSettingsRec& s) { s.Port = 70000; }, "порт 70000"},
        {"wildcard in the prefix", [](MqttSettingsRec& s) { s.Prefix = "still/#"; }, "Prefix"},
        {"broker topic as prefix", [](MqttSettingsRec& s) { s.Prefix = "$SYS/x"; }, "Prefix"},
        {"missing password file", [](MqttSettingsRec& s) { s.User = "u"; s.PasswordFile = "nothere"; }, "Не найден файл пароля"},
    };
    for (const Case& c : cases) {
        MqttSettingsRec saved = m;
        c.change(m);
        EXPECT_FALSE(Resolve()) << c.what;
        if (c.inWarning) EXPECT_NE(warning.find(c.inWarning), std::string::npos) << c.what << ": " << warning;
        else EXPECT_TRUE(warning.empty()) << c.what;
        m = saved;
    }
}

TEST_F(ResolveFixture, PrefixDefaultsToTheComputerNameAsOneTopicLevel) {
    ASSERT_TRUE(Resolve("pc/1+#"));
    EXPECT_EQ(cfg.Prefix, "stillctl/pc_1__");
    EXPECT_EQ(cfg.Link.AvailabilityTopic, "stillctl/pc_1__/availability");
    EXPECT_EQ(cfg.DiscoveryPrefix, "homeassistant");
    EXPECT_EQ(cfg.Link.KeepAliveSec, 10);
    m.Prefix = "дача/still/";
    ASSERT_TRUE(Resolve());
    EXPECT_EQ(cfg.Prefix, "дача/still");
}

TEST_F(ResolveFixture, ThePasswordIsTakenOnlyFromAFileThatOnlyItsOwnerCanRead) {
    m.User = "still";
    PasswordFile("s3cret-pass\r\nsecond line\r\n", 0644);
    EXPECT_FALSE(Resolve());
    EXPECT_NE(warning.find("chmod 600"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("s3cret"), std::string::npos);
    EXPECT_TRUE(cfg.Link.Password.empty());

    chmod((dir / "mqtt.pw").c_str(), 0600);
    ASSERT_TRUE(Resolve()) << warning;
    EXPECT_TRUE(cfg.Link.HasPassword);
    EXPECT_EQ(cfg.Link.Password, "s3cret-pass");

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
    WriteFileBytes(dir / "Setting.ini", "[MQTT]\r\nEnabled = 0\r\nPassword = hunter2\r\n");
    LoadSettings(p);
    EXPECT_EQ(RemoteMonitor::Start(p, "pc"), nullptr);
    ASSERT_EQ(display.logLines.size(), 1u);
    EXPECT_NE(display.logLines[0].line.find("PasswordFile"), std::string::npos);
    EXPECT_EQ(display.logLines[0].line.find("hunter2"), std::string::npos);
}

}  // namespace
