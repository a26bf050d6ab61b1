// The program drives the output device its settings name, and none when the number is wrong.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "FakeHid.h"
#include "app/App.h"
#include "core/Settings.h"
#include "support/QtApp.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "usb/USB.h"

namespace {

QApplication& QtApp() { return TestApplication("test_output_device"); }

// Two devices with the same ids differ in their place in the list alone, so the reports show which
// one DeviceIndex picked. Index 256 is the edge of the range: cut down to a byte it would become 0
// and drive the first device, so neither may get a report.
TEST(OutputDevice, TheProgramDrivesTheDeviceItsSettingsName) {
    struct Case {
        const char* settings;
        size_t firstReports, secondReports;  // 0 / 1: none / some
        const char* warning;                 // in the message log, or nullptr
    } cases[] = {
        {"", 1, 0, nullptr},
        {"[Output]\r\nDeviceIndex = 1\r\n", 0, 1, nullptr},
        {"[Output]\r\nDeviceIndex = 256\r\n", 0, 0,
         "Номер устройства вывода DeviceIndex = 256 в файле настроек вне пределов 0..255: устройство вывода не используется"},
    };
    QtApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        TempDir dir;
        WriteFileBytes(dir / "Setting.ini", c.settings);
        // The program takes over the backend, while first and second stay with the test so that it
        // can read the reports afterwards. The backend has to be handed over before Start.
        auto hid = std::make_unique<FakeHidBackend>();
        auto first = hid->Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw0");
        auto second = hid->Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw1");
        Application app(dir.path());
        app.UseHidBackend(std::move(hid));
        ASSERT_TRUE(app.Start());
        // Leaves about 600 ms for ticks to reach a device; closing the window then ends exec.
        QTimer::singleShot(600, [&app] { app.window()->close(); });
        QtApp().exec();
        const std::string log = ReadFileBytes(app.plant().ProgVar.LogInfo_FileName);
        EXPECT_TRUE(app.Shutdown());
        // Compares none with some; how many reports came depends on timing.
        EXPECT_EQ(first->reports.empty(), c.firstReports == 0);
        EXPECT_EQ(second->reports.empty(), c.secondReports == 0);
        if (c.warning) EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        else EXPECT_EQ(log.find("DeviceIndex"), std::string::npos) << log;
    }
}

}  // namespace
