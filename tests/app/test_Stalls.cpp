// The program with its output device and its disk hung: the control tick goes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <sstream>
#include <thread>

#include "FakeHid.h"
#include "app/App.h"
#include "core/Settings.h"
#include "log/LogWriter.h"
#include "support/FileFaults.h"
#include "support/Gate.h"
#include "support/PollUntil.h"
#include "support/QtApp.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "usb/USB.h"

namespace {

using namespace std::chrono_literals;

QApplication& QtApp() { return TestApplication("test_stalls"); }

size_t LineCount(const std::string& bytes) {
    size_t n = 0;
    for (char c : bytes) n += c == '\n' ? 1 : 0;
    return n;
}

// The gates are the process's: open again whatever the test did.
struct OpenGatesAtEnd {
    ~OpenGatesAtEnd() {
        file_faults::LogWrites().Open();
        file_faults::SettingsSync().Open();
    }
};

TEST(Stalls, AHungOutputDeviceAndAHungDiskLeaveTheControlTickRunning) {
    QtApp();
    OpenGatesAtEnd reopen;
    TempDir dir;
    // A temperature line every tick, and only those reach the log writer: its count of lines
    // is the count of ticks.
    WriteFileBytes(dir / "Setting.ini", "[Log]\r\nSavesSec = 1\r\nInfoFile = 0\r\nWarnFile = 0\r\nErrFile = 0\r\n");
    auto hid = std::make_unique<FakeHidBackend>();
    auto dev = hid->Add(kOutputVendorId, kOutputProductId, 0x0100);
    Gate device;
    dev->beforeWrite = [&device] { device.Pass(); };
    Gate& disk = file_faults::LogWrites();
    Gate& fsync = file_faults::SettingsSync();
    disk.Close();
    fsync.Close();
    const int diskBefore = disk.Arrived();
    const int fsyncBefore = fsync.Arrived();

    Application app(dir.path());
    app.UseHidBackend(std::move(hid));
    ASSERT_TRUE(app.Start());
    Plant& p = app.plant();
    ASSERT_NE(p.logWriter, nullptr);

    uint64_t ticksWhileHung = 0;
    bool allHung = false;
    // The device takes its first report and hangs; the first temperature line hangs on the
    // disk; a save from the settings window hangs in its flush.
    QTimer::singleShot(300, [&] {
        p.Settings.d3_Limit = 812;
        SaveSettings(p);
    });
    QTimer::singleShot(600, [&] {
        allHung = device.WaitArrived(1, 0ms) && disk.Arrived() > diskBefore && fsync.Arrived() > fsyncBefore;
        ticksWhileHung = p.logWriter->Accepted();
    });
    QTimer::singleShot(3700, [&] {
        ticksWhileHung = p.logWriter->Accepted() - ticksWhileHung;
        device.Open();
        disk.Open();
        fsync.Open();
        app.window()->close();
    });
    QtApp().exec();
    const uint64_t lines = p.logWriter->Accepted();
    EXPECT_TRUE(app.Shutdown());

    EXPECT_TRUE(allHung);
    // About three ticks in those 3.1 s, device, disk and save hung all the while.
    EXPECT_GE(ticksWhileHung, 2u);
    // Nothing handed to the writer was lost: the shut-down drained it.
    EXPECT_EQ(LineCount(ReadFileBytes(p.ProgVar.LogTermo_FileName)), lines);
    EXPECT_FALSE(dev->reports.empty());
    // The save went through once the disk let it.
    EXPECT_NE(ReadFileBytes(dir / "Setting.ini").find("d3_Limit = 812"), std::string::npos);
}

TEST(Stalls, AnOrderlyEndGivesUpOnAHungDiskWithinItsBoundAndSaysSoOnStderr) {
    OpenGatesAtEnd reopen;
    TempDir dir;
    const std::string file = (dir / "Log" / "run.log").string();
    Gate& disk = file_faults::LogWrites();
    disk.Close();
    const int before = disk.Arrived();
    auto writer = std::make_unique<LogWriter>();
    ASSERT_TRUE(writer->Start());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->Append(file, "строка " + std::to_string(i), true, LocalTime{}));
    ASSERT_TRUE(disk.WaitArrived(before + 1));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer->Stop(200ms));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("3 строк журнала не записаны"), std::string::npos) << said;
    writer.reset();
    // Left behind, it still writes them should the disk come back before the process ends.
    disk.Open();
    PollUntil([&] { return LineCount(ReadFileBytes(file)) >= 3; }, 5s, {}, 10ms);
    EXPECT_EQ(LineCount(ReadFileBytes(file)), 3u);
}

}  // namespace
