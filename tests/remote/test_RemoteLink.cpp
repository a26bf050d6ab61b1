// The publisher against a real broker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "MqttTestKit.h"
#include "control/logic.h"
#include "core/Plant.h"
#include "log/Log.h"
#include "remote/Remote.h"
#include "support/RecordingDisplay.h"
#include "support/FixedClock.h"

namespace {

using namespace mqtt_test;
using nlohmann::json;

const std::string kPrefix = "stillctl/test";
const std::string kAvail = kPrefix + "/availability";

// A plant fed to a monitor, and the lines the link logs from its thread.
struct LinkFixture : ::testing::Test {
    TempDir dir;
    RecordingDisplay display;
    FixedClock clock{LocalTime{2026, 12, 21, 14, 3, 7}};
    Plant p;
    std::mutex logMu;
    std::vector<std::string> linkLog;
    std::unique_ptr<RemoteMonitor> monitor;

    LinkFixture() {
        p.ProgramDir = dir.path();
        p.display = &display;
        p.clock = &clock;
        p.Settings.Mqtt.Present = 1;
        p.Settings.Mqtt.Enabled = 1;
        p.Settings.Mqtt.Host = "127.0.0.1";
        p.Settings.Mqtt.Prefix = kPrefix;
    }
    ~LinkFixture() override {
        p.LogTap = nullptr;
        monitor.reset();
    }
    void StartMonitor(int port) {
        p.Settings.Mqtt.Port = port;
        RemoteConfig cfg;
        std::string warning;
        ASSERT_TRUE(ResolveRemoteConfig(p.Settings.Mqtt, p.ProgramDir, "pc", cfg, warning)) << warning;
        monitor = std::make_unique<RemoteMonitor>(std::move(cfg), [this](const std::string& t, uint8_t) {
            std::lock_guard<std::mutex> lk(logMu);
            linkLog.push_back(t);
        });
        std::string why;
        ASSERT_TRUE(monitor->StartLink(why)) << why;
        p.LogTap = [this](const std::string& t, uint8_t l, const LocalTime& at) { monitor->OnLogLine(t, l, at); };
    }
    // One DS18B20 in the still-pot role, read at 75.2 °C.
    void AddSensor() {
        p.ProgVar.Sensors.PortID = 1;
        SensorParam s;
        s.SN.Type = kFamilyDS18B20;
        s.Use = RoleStillPot;
        s.Termo = 752;
        s.UpdateCount = 4;
        p.ProgVar.Sensors.Sensor.push_back(s);
    }
    // The state a control tick would leave now, handed to the monitor.
    void Tick() {
        TakeProgramState(p);
        monitor->Tick(p.State);
    }
    std::vector<std::string> LinkLog() {
        std::lock_guard<std::mutex> lk(logMu);
        return linkLog;
    }
    int LinesWith(const std::string& part) {
        int n = 0;
        for (const auto& l : LinkLog()) n += l.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(LinkFixture, StateIsRetainedEventsAreNotAndAnOrderlyStopSaysOffline) {
    Broker broker(dir);
    Subscriber sub(broker.Port(), "#");
    AddSensor();
    StartMonitor(broker.Port());
    Tick();
    LogMessage(p, "Начата работа колонки 2 (Дистилляция)", LogInfo);
    LogMessage(p, "Отключено USB устройство вывода", LogWarn);

    ASSERT_TRUE(sub.WaitFor(Heard(kPrefix + "/temperature/still", "75.2"), 10s));
    ASSERT_TRUE(sub.WaitFor(Heard(kAvail, "online"), 5s));
    ASSERT_TRUE(sub.WaitFor([](const std::vector<Message>& all) {
        int n = 0;
        for (const auto& m : all) n += m.topic == kPrefix + "/event";
        return n == 2;
    },
                            5s));
    std::vector<json> events;
    for (const auto& m : sub.All()) {
        if (m.topic != kPrefix + "/event") continue;
        EXPECT_FALSE(m.retained);
        events.push_back(json::parse(m.payload));
    }
    EXPECT_EQ(events[0]["text"], "Начата работа колонки 2 (Дистилляция)");
    EXPECT_EQ(events[0]["level"], 0);
    EXPECT_EQ(events[1]["level"], 1);
    EXPECT_EQ(events[1]["time"], "21/12/2026 14:03:07");
    const std::string stillConfig = "homeassistant/sensor/" + DiscoveryNodeId(kPrefix) + "/still/config";
    EXPECT_TRUE(sub.WaitFor([&](const std::vector<Message>& all) { return Latest(all).count(stillConfig) > 0; }, 5s));
    EXPECT_FALSE(sub.Last(stillConfig).empty());

    // Only what changed goes out again.
    sub.Clear();
    p.ProgVar.Sensors.Sensor[0].Termo = 753;
    Tick();
    Tick();
    ASSERT_TRUE(sub.WaitFor(Heard(kPrefix + "/temperature/still", "75.3"), 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sub.All().size(), 1u);

    monitor->Stop();
    ASSERT_TRUE(sub.WaitFor(Heard(kAvail, "offline"), 5s));
    EXPECT_EQ(LinesWith("Потеряна"), 0) << "an orderly stop is not a lost link";

    // Someone who looks later finds the state and "offline", but no old events.
    Subscriber late(broker.Port(), kPrefix + "/#");
    ASSERT_TRUE(late.WaitFor(Heard(kPrefix + "/temperature/still", "75.3"), 5s));
    ASSERT_TRUE(late.WaitFor(Heard(kAvail, "offline"), 5s));
    for (const auto& m : late.All()) EXPECT_NE(m.topic, kPrefix + "/event");
}

TEST_F(LinkFixture, ABrokerDownAtStartIsReportedOnceAndEverythingGoesOutWhenItComes) {
    Broker broker(dir);
    broker.Stop();
    StartMonitor(broker.Port());
    Tick();
    // More events than the queue holds: the oldest give way, the rest arrive in order.
    for (int i = 0; i < 300; ++i) monitor->OnLogLine("строка " + std::to_string(i), LogInfo, clock.Now());
    std::this_thread::sleep_for(3500ms);  // a few attempts, with back-off
    EXPECT_EQ(LinesWith("Нет связи с MQTT брокером"), 1);
    EXPECT_EQ(monitor->Stats().EventsDropped, 300 - kMaxQueuedEvents);

    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.Port(), "#");
    ASSERT_TRUE(sub.WaitFor(Heard(kAvail, "online"), 20s));
    ASSERT_TRUE(sub.WaitFor(Heard(kPrefix + "/column1/status", "остановлена"), 5s));
    EXPECT_EQ(LinesWith("Установлена связь"), 1);
    // The subscriber may have come after the first events; what it got is in order and from the end.
    ASSERT_TRUE(sub.WaitFor(Heard(kPrefix + "/event", EventPayload("строка 299", LogInfo, clock.Now())), 5s));
    // Once the queue has drained, one event says how many never went out.
    const auto told = [](const std::vector<Message>& all) {
        int n = 0;
        for (const auto& m : all)
            n += m.topic == kPrefix + "/event" && m.payload.find("Не отправлено в MQTT сообщений журнала: 44 ") != std::string::npos;
        return n;
    };
    for (int i = 0; i < 50 && !told(sub.All()); ++i) {
        Tick();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(told(sub.All()), 1);
    for (int i = 0; i < 5; ++i) Tick();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(told(sub.All()), 1) << "told once";
    EXPECT_EQ(monitor->Stats().EventsDropped, 300 - kMaxQueuedEvents);
}

TEST_F(LinkFixture, TheBrokerRefusingTheLoginIsSaidOnceAndThePasswordNowhere) {
    const std::string secret = "pa55-Word";
    const auto pwfile = dir / "broker.passwd";
    ASSERT_EQ(std::system(("mosquitto_passwd -b -c " + pwfile.string() + " still " + secret + " >/dev/null 2>&1").c_str()), 0);
    Broker broker(dir, "password_file " + pwfile.string() + "\nallow_anonymous false\n");
    Subscriber sub(broker.Port(), "#");  // anonymous: hears nothing, which is fine
    p.Settings.Mqtt.User = "still";
    WriteFileBytes(dir / "mqtt.pw", "wrong\n");
    chmod((dir / "mqtt.pw").c_str(), 0600);
    p.Settings.Mqtt.PasswordFile = "mqtt.pw";
    StartMonitor(broker.Port());
    std::this_thread::sleep_for(4000ms);
    EXPECT_EQ(LinesWith("отклонил подключение: нет прав"), 1) << ::testing::PrintToString(LinkLog());
    EXPECT_EQ(monitor->Stats().Connects, 0u);
    monitor.reset();

    WriteFileBytes(dir / "mqtt.pw", secret + "\n");
    StartMonitor(broker.Port());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (monitor->Stats().Connects == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(monitor->Stats().Connects, 1u);
    for (const auto& l : LinkLog()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

// The configs under `discoveryPrefix` that the broker holds now (a fresh subscriber's view).
std::map<std::string, std::string> ConfigsOnTheBroker(int port, const std::string& filter = "homeassistant/#") {
    Subscriber sub(port, filter);
    std::this_thread::sleep_for(500ms);  // the retained messages come at once
    std::map<std::string, std::string> m;
    for (const auto& [topic, payload] : Latest(sub.All()))
        if (!payload.empty()) m[topic] = payload;
    return m;
}

std::set<std::string> RecordLines(const std::filesystem::path& file) {
    std::set<std::string> lines;
    std::istringstream in(ReadFileBytes(file));
    for (std::string l; std::getline(in, l);) lines.insert(l);
    return lines;
}

// A broker that kept "online" from a controller that died with it (persistence): the values
// stop coming, and Home Assistant, told by each config's expire_after, shows them unavailable
// after a few periods, whatever availability says.
TEST_F(LinkFixture, ValuesGoOutEveryPeriodAndExpireWhenABrokerKeptAStaleOnline) {
    const std::string store = dir.path().string() + "/";
    // As root the broker would store as the user "mosquitto", who may not enter the folder.
    Broker broker(dir, "user root\npersistence true\npersistence_location " + store + "\nautosave_interval 1\n");
    p.Settings.Mqtt.Republish = 1;
    AddSensor();
    StartMonitor(broker.Port());
    Tick();
    Subscriber sub(broker.Port(), kPrefix + "/#");
    // Unchanged values go out again each period, "online" too.
    const auto count = [&](const std::string& topic) {
        int n = 0;
        for (const auto& m : sub.All()) n += m.topic == topic;
        return n;
    };
    std::this_thread::sleep_for(3500ms);
    EXPECT_GE(count(kPrefix + "/column1/status"), 3);
    EXPECT_GE(count(kPrefix + "/temperature/still"), 3);
    EXPECT_GE(count(kAvail), 3);
    const std::map<std::string, std::string> configs = ConfigsOnTheBroker(broker.Port());
    ASSERT_FALSE(configs.empty());
    for (const auto& [topic, payload] : configs) EXPECT_EQ(json::parse(payload)["expire_after"], 3) << topic;

    // Broker and controller die together: "online" stays in the broker's store.
    std::this_thread::sleep_for(1500ms);  // an autosave with everything in it
    broker.Kill();
    p.LogTap = nullptr;
    monitor.reset();
    ASSERT_TRUE(broker.Start());
    Subscriber after(broker.Port(), kPrefix + "/#");
    ASSERT_TRUE(after.WaitFor(Heard(kAvail, "online"), 5s)) << "the broker kept no stale online";
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3 + 1));
    // Only what the broker kept came, at once on subscribing: nothing fresh within
    // expire_after, so Home Assistant has marked every value unavailable by now.
    for (const auto& m : after.All()) {
        EXPECT_TRUE(m.retained) << m.topic;
        EXPECT_LT(m.at - start, 1s) << m.topic;
    }
}

// Two plants whose prefixes the readable node id alone merged into one device.
TEST_F(LinkFixture, PrefixesThatUsedToCollideMakeTwoDevicesOnTheBroker) {
    Broker broker(dir);
    std::vector<std::unique_ptr<RemoteMonitor>> monitors;
    const std::vector<std::string> prefixes = {"дача/колонна", "баня/колонна"};
    for (const std::string& prefix : prefixes) {
        p.Settings.Mqtt.Prefix = prefix;
        p.Settings.Mqtt.Port = broker.Port();
        RemoteConfig cfg;
        std::string warning;
        ASSERT_TRUE(ResolveRemoteConfig(p.Settings.Mqtt, p.ProgramDir / prefix.substr(0, 8), "pc", cfg, warning)) << warning;
        std::filesystem::create_directories(p.ProgramDir / prefix.substr(0, 8));
        monitors.push_back(std::make_unique<RemoteMonitor>(std::move(cfg), MqttPublisher::LogFn{}));
        std::string why;
        ASSERT_TRUE(monitors.back()->StartLink(why)) << why;
        TakeProgramState(p);
        monitors.back()->Tick(p.State);
    }
    std::map<std::string, std::string> configs;
    for (int i = 0; i < 20 && configs.size() < 2 * 9; ++i) configs = ConfigsOnTheBroker(broker.Port());
    std::map<std::string, std::set<std::string>> byDevice;  // device id -> state topics
    for (const auto& [topic, payload] : configs) {
        const json j = json::parse(payload);
        byDevice[j["device"]["identifiers"][0]].insert(j["state_topic"].get<std::string>());
    }
    ASSERT_EQ(byDevice.size(), 2u);
    for (const std::string& prefix : prefixes) {
        int devices = 0;
        for (const auto& [device, topics] : byDevice) devices += topics.count(prefix + "/alarm") ? 1 : 0;
        EXPECT_EQ(devices, 1) << prefix;
    }
    for (auto& m : monitors) m->Stop();
}

// What this program announced and no longer wants is cleared, across runs: a new prefix, a
// point that lost its sensor, discovery switched off; another plant's configs stay.
TEST_F(LinkFixture, ConfigsNoLongerWantedAreClearedAndTheRecordSaysWhatIsLeft) {
    Broker broker(dir);
    const std::filesystem::path record = dir / "mqtt-discovery.txt";
    // Another plant's device, which this program never announced.
    {
        mosquitto* m = mosquitto_new(nullptr, true, nullptr);
        ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", broker.Port(), 10), MOSQ_ERR_SUCCESS);
        const std::string t = "homeassistant/sensor/other_plant/still/config";
        mosquitto_publish(m, nullptr, t.c_str(), 2, "{}", 1, true);
        for (int i = 0; i < 20; ++i) mosquitto_loop(m, 50, 1);
        mosquitto_disconnect(m);
        mosquitto_destroy(m);
    }
    AddSensor();
    auto runWith = [&](const std::string& prefix, bool discovery, bool sensor) {
        p.Settings.Mqtt.Prefix = prefix;
        p.Settings.Mqtt.Discovery = discovery ? 1 : 0;
        p.ProgVar.Sensors.Sensor[0].Use = sensor ? RoleStillPot : 0;
        StartMonitor(broker.Port());
        Tick();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline && monitor->Stats().Connects == 0) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(700ms);
        p.LogTap = nullptr;
        monitor.reset();
        return ConfigsOnTheBroker(broker.Port());
    };
    const std::string nodeA = DiscoveryNodeId("plant/a"), nodeB = DiscoveryNodeId("plant/b");
    const std::string stillA = "homeassistant/sensor/" + nodeA + "/still/config";
    const std::string alarmA = "homeassistant/binary_sensor/" + nodeA + "/alarm/config";
    const std::string stillB = "homeassistant/sensor/" + nodeB + "/still/config";
    const std::string other = "homeassistant/sensor/other_plant/still/config";

    std::map<std::string, std::string> c = runWith("plant/a", true, true);
    EXPECT_TRUE(c.count(stillA) && c.count(alarmA) && c.count(other));
    EXPECT_EQ(RecordLines(record).count(stillA), 1u);

    // The point loses its sensor: its entity goes, the others stay.
    c = runWith("plant/a", true, false);
    EXPECT_FALSE(c.count(stillA));
    EXPECT_TRUE(c.count(alarmA));
    EXPECT_EQ(RecordLines(record).count(stillA), 0u);

    // A new prefix: the old device goes whole, the new one comes.
    c = runWith("plant/b", true, true);
    EXPECT_TRUE(c.count(stillB));
    for (const auto& [topic, payload] : c) EXPECT_EQ(topic.find(nodeA), std::string::npos) << topic;
    EXPECT_TRUE(c.count(other));

    // Discovery off: nothing of ours is left, and the record is empty.
    c = runWith("plant/b", false, true);
    for (const auto& [topic, payload] : c) EXPECT_EQ(topic, other);
    EXPECT_TRUE(RecordLines(record).empty()) << ReadFileBytes(record);
}

// Two controllers with one prefix: the broker lets one in, the other gives way with one error
// and does not come back, so neither marks the other "offline".
TEST_F(LinkFixture, TwoControllersWithOnePrefixDoNotFightTheOneThatGaveWaySaysSo) {
    Broker broker(dir);
    Subscriber sub(broker.Port(), kAvail);
    StartMonitor(broker.Port());
    Tick();
    ASSERT_TRUE(sub.WaitFor(Heard(kAvail, "online"), 10s));
    std::unique_ptr<RemoteMonitor> first = std::move(monitor);
    std::vector<std::string> firstLog;
    {
        std::lock_guard<std::mutex> lk(logMu);
        firstLog.swap(linkLog);
    }

    StartMonitor(broker.Port());  // the second, same prefix, same client id
    Tick();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !first->Stats().TakenOver) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(first->Stats().TakenOver);
    std::this_thread::sleep_for(4s);  // longer than the back-off: a fighter would be back by now
    EXPECT_EQ(first->Stats().Connects, 1u);
    EXPECT_EQ(monitor->Stats().Connects, 1u) << "the second was pushed off";
    EXPECT_FALSE(monitor->Stats().TakenOver);
    EXPECT_EQ(sub.Last(kAvail), "online");
    {
        std::lock_guard<std::mutex> lk(logMu);
        firstLog.insert(firstLog.end(), linkLog.begin(), linkLog.end());
    }
    int takeOverLines = 0;
    for (const auto& l : firstLog) takeOverLines += l.find("с тем же префиксом тем \"" + kPrefix + "\"") != std::string::npos;
    EXPECT_EQ(takeOverLines, 1) << ::testing::PrintToString(firstLog);
    // The one that gave way says no goodbye: "offline" would be about the other.
    first->Stop();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sub.Last(kAvail), "online");
    monitor->Stop();
    EXPECT_TRUE(sub.WaitFor(Heard(kAvail, "offline"), 5s));
}
}  // namespace

namespace {

// A CA and a broker certificate made for the test with the openssl program.
bool MakeCertificates(const TempDir& dir, const std::string& name, const std::string& san) {
    const std::string d = dir.path().string() + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    WriteFileBytes(dir / (name + ".ext"), "subjectAltName=" + san + "\n");
    const std::string cmd =
        "cd " + d + " && openssl req -x509" + ec + "-keyout " + name + "-ca.key -out " + name +
        "-ca.crt -days 2 -subj /CN=" + name + "-ca && openssl req" + ec + "-keyout " + name + ".key -out " + name +
        ".csr -subj /CN=broker && openssl x509 -req -in " + name + ".csr -CA " + name + "-ca.crt -CAkey " + name +
        "-ca.key -CAcreateserial -out " + name + ".crt -days 2 -extfile " + name + ".ext";
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(LinkFixture, TlsConnectsOnlyToABrokerWhoseCertificateChainsToTheCaAndNamesTheHost) {
    ASSERT_TRUE(MakeCertificates(dir, "good", "IP:127.0.0.1"));
    ASSERT_TRUE(MakeCertificates(dir, "other", "IP:127.0.0.1"));
    ASSERT_TRUE(MakeCertificates(dir, "misnamed", "DNS:elsewhere.example"));
    struct Case {
        const char* what;
        const char* brokerCert;  // the broker's certificate and key
        const char* caFile;      // what the program trusts
        bool connects;
    };
    const Case cases[] = {
        {"certificate from the CA, for this address", "good", "good-ca.crt", true},
        {"certificate from another CA", "other", "good-ca.crt", false},
        {"certificate from the CA, for another host", "misnamed", "misnamed-ca.crt", false},
    };
    for (const Case& c : cases) {
        const std::string d = dir.path().string() + "/";
        // Started as root, the broker would read its key as the user "mosquitto", who may not
        // enter the test's folder; as anyone else the line changes nothing.
        Broker broker(dir, std::string("user root\ncertfile ") + d + c.brokerCert + ".crt\nkeyfile " + d + c.brokerCert +
                               ".key\n");
        {
            std::lock_guard<std::mutex> lk(logMu);
            linkLog.clear();
        }
        p.Settings.Mqtt.CaFile = c.caFile;  // relative: taken from the program folder
        StartMonitor(broker.Port());
        const auto deadline = std::chrono::steady_clock::now() + (c.connects ? 10s : 3s);
        while (monitor->Stats().Connects == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(monitor->Stats().Connects > 0, c.connects) << c.what;
        if (!c.connects) EXPECT_EQ(LinesWith("Нет связи с MQTT брокером"), 1) << c.what << ": " << ::testing::PrintToString(LinkLog());
        p.LogTap = nullptr;
        monitor.reset();
    }
}

// A CA file that is no CA file is said as such at start, not later as a broker certificate
// that did not verify.
// The first failed attempt says why, at once: nothing listening is not a broker that does not
// answer, with TLS as without.
TEST_F(LinkFixture, ABrokerThatIsNotThereIsSaidAsSuchAtOnceWithAndWithoutTls) {
    ASSERT_TRUE(MakeCertificates(dir, "good", "IP:127.0.0.1"));
    struct Case {
        const char* what;
        const char* caFile;
        const char* host;
        const char* says;
    };
    const Case cases[] = {
        {"closed port", "", "127.0.0.1", "соединение отклонено"},
        {"closed port, TLS", "good-ca.crt", "127.0.0.1", "соединение отклонено"},
        {"unknown host", "", "no-such-host.invalid", "имя брокера не найдено"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lk(logMu);
            linkLog.clear();
        }
        p.Settings.Mqtt.CaFile = c.caFile;
        p.Settings.Mqtt.Host = c.host;
        const auto started = std::chrono::steady_clock::now();
        StartMonitor(FreePort());
        while (LinkLog().empty() && std::chrono::steady_clock::now() - started < 8s) std::this_thread::sleep_for(20ms);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(LinkLog().size(), 1u) << c.what;
        EXPECT_NE(LinkLog()[0].find(c.says), std::string::npos) << c.what << ": " << LinkLog()[0];
        EXPECT_EQ(LinkLog()[0].find("не отвечает"), std::string::npos) << c.what << ": " << LinkLog()[0];
        EXPECT_LT(took, 3.0) << c.what;
        p.LogTap = nullptr;
        monitor.reset();
    }
}

TEST_F(LinkFixture, ACaFileThatIsNoCertificateKeepsTheLinkFromStartingAndSaysWhy) {
    ASSERT_TRUE(MakeCertificates(dir, "good", "IP:127.0.0.1"));
    WriteFileBytes(dir / "garbage.crt", "this is not a certificate\n");
    WriteFileBytes(dir / "key-only.pem", ReadFileBytes(dir / "good.key"));
    std::filesystem::create_directory(dir / "folder.crt");
    struct Case {
        const char* file;
        const char* says;  // nullptr: accepted
    };
    const Case cases[] = {
        {"missing-ca.crt", "не найден"},
        {"garbage.crt", "не содержит ни одного сертификата"},
        {"key-only.pem", "не содержит ни одного сертификата"},
        {"folder.crt", "не является файлом"},
        {"good-ca.crt", nullptr},
    };
    for (const Case& c : cases) {
        p.Settings.Mqtt.CaFile = c.file;
        p.Settings.Mqtt.Port = 8883;
        RemoteConfig cfg;
        std::string warning;
        EXPECT_EQ(ResolveRemoteConfig(p.Settings.Mqtt, p.ProgramDir, "pc", cfg, warning), c.says == nullptr) << c.file;
        if (!c.says) continue;
        EXPECT_NE(warning.find(c.file), std::string::npos) << warning;
        EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
        EXPECT_EQ(warning.find("сертификат брокера"), std::string::npos) << warning;
    }
}

}  // namespace
