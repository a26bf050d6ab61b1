#include <gtest/gtest.h>

#include "SettingsFixture.h"

namespace {

using OutputGroup = SettingsFixture;

// The group is read where it stands and written back, after the other groups, only when the
// file had it; the index keeps its value, however large, so that it is never wrapped.
TEST_F(OutputGroup, IsReadWhenThereAndWrittenBackOnlyThen) {
    struct Case {
        const char* file;
        uint8_t present;
        int32_t index;
        const char* writtenGroup;  // nullptr: no [Output] in the saved file
    } cases[] = {
        {"[Logic]\r\nPerformance = 2000\r\n", 0, 0, nullptr},
        {"[Output]\r\nDeviceIndex = 1\r\n", 1, 1, "[Output]\r\nDeviceIndex = 1\r\nDevicePort = \r\n"},
        {"[output]\r\n  deviceindex = 2 ; the second plant\r\n[Logic]\r\n", 1, 2, "[Output]\r\nDeviceIndex = 2\r\nDevicePort = \r\n"},
        {"[Output]\r\n", 1, 0, "[Output]\r\nDeviceIndex = 0\r\nDevicePort = \r\n"},
        {"[Output]\r\nDeviceIndex = 256\r\n", 1, 256, "[Output]\r\nDeviceIndex = 256\r\nDevicePort = \r\n"},
        {"[Output]\r\nDevicePort = 1-3.2  \r\n", 1, 0, "[Output]\r\nDeviceIndex = 0\r\nDevicePort = 1-3.2\r\n"},
        {"[Logic]\r\nDeviceIndex = 3\r\n", 0, 0, nullptr},  // outside its group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteIni(c.file);
        p.Settings = SettingsRec{};
        LoadSettings(p);
        EXPECT_EQ(p.Settings.Output.Present, c.present);
        EXPECT_EQ(p.Settings.Output.DeviceIndex, c.index);
        ASSERT_TRUE(SaveSettings(p));
        const std::string text = IniBytes();
        if (!c.writtenGroup) {
            EXPECT_EQ(text.find("Output"), std::string::npos) << text;
            EXPECT_EQ(text.find("DeviceIndex"), std::string::npos) << text;
        } else {
            const std::string tail = std::string("d5_LimitMin = 800\r\n") + c.writtenGroup;
            ASSERT_GE(text.size(), tail.size());
            EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        }
    }
    // A fresh file gets no such group.
    EXPECT_EQ(SettingsToIni(SettingsRec{}).find("Output"), std::string::npos);
}

TEST_F(OutputGroup, StandsBeforeTheMqttGroup) {
    WriteIni("[MQTT]\r\nHost = h\r\n[Output]\r\nDeviceIndex = 1\r\n");
    LoadSettings(p);
    ASSERT_TRUE(SaveSettings(p));
    const std::string text = IniBytes();
    EXPECT_NE(text.find("d5_LimitMin = 800\r\n[Output]\r\nDeviceIndex = 1\r\nDevicePort = \r\n[MQTT]\r\n"),
              std::string::npos)
        << text;
}

}  // namespace
