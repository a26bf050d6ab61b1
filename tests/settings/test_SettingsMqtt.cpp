/*
 * Follows the optional [MQTT] group through loading and saving. Present records whether the file
 * had the group, and it decides whether SaveSettings writes one, so files without it stay without
 * it. Each test writes a file, loads it into the fixture's Plant, saves over the same file and
 * inspects the bytes.
 */
#include <gtest/gtest.h>

#include "SettingsFixture.h"

namespace {

using MqttGroup = SettingsFixture;

// Keys in writing order. Republish is absent from the input of the test that uses this, so its 60
// is the default being written out.
const char* const kSetUpGroup =
    "[MQTT]\r\n"
    "Enabled = 1\r\n"
    "Host = broker.local\r\n"
    "Port = 8883\r\n"
    "User = still\r\n"
    "PasswordFile = mqtt-password\r\n"
    "Prefix = дача/still\r\n"
    "CaFile = ca.crt\r\n"
    "Discovery = 0\r\n"
    "DiscoveryPrefix = ha\r\n"
    "Republish = 60\r\n";

TEST_F(MqttGroup, AFileWithoutTheGroupIsSavedWithoutIt) {
    WriteIni("[Logic]\r\nPerformance = 2000\r\n");
    LoadSettings(p);
    EXPECT_FALSE(p.Settings.Mqtt.Present);
    EXPECT_FALSE(p.Settings.Mqtt.Enabled);
    ASSERT_TRUE(SaveSettings(p));
    EXPECT_EQ(IniBytes().find("MQTT"), std::string::npos);
    // The defaults of the group stay what a fresh file gets: nothing is written for them.
    EXPECT_EQ(SettingsToIni(SettingsRec{}).find("MQTT"), std::string::npos);
}

// The input mixes letter case, indents a key, leaves blanks after the host and puts the group
// before [Logic]; the saved group must still come out in standard form at the end.
TEST_F(MqttGroup, ASetUpGroupIsReadAndWrittenBackAfterTheOtherGroups) {
    WriteIni(std::string(
        "\xEF\xBB\xBF\r\n[mqtt]\r\n  enabled = 1\r\nHOST = broker.local   \r\nPort = 8883\r\n"
        "User = still\r\nPasswordFile = mqtt-password\r\nPrefix = дача/still\r\n"
        "CaFile = ca.crt\r\nDiscovery = 0\r\nDiscoveryPrefix = ha\r\n[Logic]\r\nSavesSec = 3\r\n"));
    LoadSettings(p);
    const MqttSettingsRec& m = p.Settings.Mqtt;
    EXPECT_TRUE(m.Present);
    EXPECT_EQ(m.Enabled, 1);
    EXPECT_EQ(m.Host, "broker.local");
    EXPECT_EQ(m.Port, 8883);
    EXPECT_EQ(m.User, "still");
    EXPECT_EQ(m.PasswordFile, "mqtt-password");
    EXPECT_EQ(m.Prefix, "дача/still");
    EXPECT_EQ(m.CaFile, "ca.crt");
    EXPECT_EQ(m.Discovery, 0);
    EXPECT_EQ(m.DiscoveryPrefix, "ha");

    ASSERT_TRUE(SaveSettings(p));
    const std::string text = IniBytes();
    const std::string expectedTail = std::string("d5_LimitMin = 800\r\n") + kSetUpGroup;
    // Without this check a shorter text would make the unsigned subtraction below wrap round, and
    // substr would throw.
    ASSERT_GE(text.size(), expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);
}

// The header alone sets Present, so saving spells out the defaults instead of dropping the group.
TEST_F(MqttGroup, AnEmptyGroupIsKeptWithItsDefaults) {
    WriteIni("[MQTT]\r\n");
    LoadSettings(p);
    EXPECT_TRUE(p.Settings.Mqtt.Present);
    EXPECT_EQ(p.Settings.Mqtt.Enabled, 0);
    EXPECT_EQ(p.Settings.Mqtt.Port, 1883);
    EXPECT_EQ(p.Settings.Mqtt.Discovery, 1);
    ASSERT_TRUE(SaveSettings(p));
    const std::string text = IniBytes();
    EXPECT_NE(text.find("[MQTT]\r\nEnabled = 0\r\nHost = \r\nPort = 1883\r\n"), std::string::npos) << text;
    // Read back, the written group gives the same record.
    Plant q;
    q.ProgramDir = dir.path();
    LoadSettings(q);
    EXPECT_EQ(SettingsToIni(q.Settings), text);
}

TEST_F(MqttGroup, AClearTextPasswordIsNoticedButNeitherKeptNorWrittenBack) {
    WriteIni("[MQTT]\r\nEnabled = 1\r\nHost = h\r\nPassword = hunter2\r\n");
    LoadSettings(p);
    EXPECT_TRUE(p.Settings.Mqtt.PasswordKeySeen);
    ASSERT_TRUE(SaveSettings(p));
    EXPECT_EQ(IniBytes().find("hunter2"), std::string::npos);
    // The blank and equals sign matter: a bare "Password" would also match the PasswordFile line,
    // which is written.
    EXPECT_EQ(IniBytes().find("Password ="), std::string::npos);
}

}  // namespace
