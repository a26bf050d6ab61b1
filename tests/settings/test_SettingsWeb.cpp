/*
 * Plants Setting.ini text with WriteIni, reads it with LoadSettings, writes it with SaveSettings
 * and compares the bytes on disk. Present ties the two directions together: it is clear after a
 * load that met no [Web] header and set after one that did, even when no key followed the header.
 */
#include <gtest/gtest.h>

#include "SettingsFixture.h"

namespace {

using WebGroup = SettingsFixture;

TEST_F(WebGroup, AFileWithoutTheGroupIsSavedByteForByteAsItWas) {
    // A file the program wrote before the group existed, read and saved again.
    SettingsRec before;
    before.Performance = 2000;
    before.Mqtt.Present = 1;
    WriteIni(SettingsToIni(before));
    const std::string original = IniBytes();
    LoadSettings(p);
    EXPECT_FALSE(p.Settings.Web.Present);
    EXPECT_FALSE(p.Settings.Web.Enabled);
    ASSERT_TRUE(SaveSettings(p));
    EXPECT_EQ(IniBytes(), original);
    // A record that was never loaded gives no group either, so a fresh file lacks it too.
    EXPECT_EQ(SettingsToIni(SettingsRec{}).find("[Web]"), std::string::npos);
}

TEST_F(WebGroup, TheGroupIsReadWhateverTheCaseAndWrittenBackLast) {
    struct Case {
        const char* name;
        std::string file;
        uint8_t enabled;
        const char* listen;
        int32_t port;
        const char* passwordFile;
        const char* written;
    };
    // A missing key and an unreadable one differ: without Port the record holds 8080, while "Port
    // = http" gives 0.
    const Case cases[] = {
        {"set up, names in any case, blanks around values",
         "[Logic]\r\nSavesSec = 3\r\n[web]\r\n  ENABLED = 1\r\nlisten = 0.0.0.0   \r\nPort = 8443\r\n"
         "PasswordFile = web-password\r\n[MQTT]\r\nEnabled = 0\r\n",
         1, "0.0.0.0", 8443, "web-password",
         "[Web]\r\nEnabled = 1\r\nListen = 0.0.0.0\r\nPort = 8443\r\nPasswordFile = web-password\r\n"},
        {"empty group: the defaults, written out whole",
         "[Web]\r\n", 0, "127.0.0.1", 8080, "",
         "[Web]\r\nEnabled = 0\r\nListen = 127.0.0.1\r\nPort = 8080\r\nPasswordFile = \r\n"},
        {"a number that is no number reads as 0", "[Web]\r\nEnabled = yes\r\nPort = http\r\n", 0, "127.0.0.1", 0,
         "", "[Web]\r\nEnabled = 0\r\nListen = 127.0.0.1\r\nPort = 0\r\nPasswordFile = \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own Plant, so no value read in an earlier case can pass for a
        // default.
        Plant q;
        q.ProgramDir = dir.path();
        WriteIni(c.file);
        LoadSettings(q);
        const WebSettingsRec& w = q.Settings.Web;
        EXPECT_TRUE(w.Present);
        EXPECT_EQ(w.Enabled, c.enabled);
        EXPECT_EQ(w.Listen, c.listen);
        EXPECT_EQ(w.Port, c.port);
        EXPECT_EQ(w.PasswordFile, c.passwordFile);
        ASSERT_TRUE(SaveSettings(q));
        const std::string text = IniBytes();
        const std::string tail = c.written;
        // A shorter text would make the unsigned subtraction below wrap and substr throw.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        // What was written reads back to the same record.
        Plant r;
        r.ProgramDir = dir.path();
        LoadSettings(r);
        EXPECT_EQ(SettingsToIni(r.Settings), text);
    }
}

}  // namespace
