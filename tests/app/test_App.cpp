#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <fstream>
#include <thread>

#include "app/App.h"
#include "app/QtPoster.h"
#include "startup/QuitOnSignal.h"
#include "core/CrashSnapshot.h"
#include "core/Settings.h"
#include "log/Log.h"
#include "support/QtApp.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/WinFunct.h"

namespace {

QApplication& QtApp() { return TestApplication("test_app"); }

std::string FileText(const std::string& path) { return ReadFileBytes(path); }

// Watches for the window's first Show and takes a look at the message log file then.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(Plant& p) : p_(p) {}
    bool shown = false;
    std::string logAtShow;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show && !shown) {
            shown = true;
            logAtShow = FileText(p_.ProgVar.LogInfo_FileName);
        }
        return false;
    }

private:
    Plant& p_;
};

}  // namespace

TEST(App, TheFirstControlTickRunsBeforeTheWindowIsShownAndTheProgramQuitsCleanly) {
    QtApp();
    TempDir dir;
    Application app(dir.path());
    // No safety sensor is assigned, so the first tick latches the alarm and logs it.
    ShowWatcher watcher(app.plant());
    // The window is created inside Start(): watch every widget show through the application.
    qApp->installEventFilter(&watcher);
    ASSERT_TRUE(app.Start());
    qApp->removeEventFilter(&watcher);
    ASSERT_NE(app.window(), nullptr);
    EXPECT_TRUE(app.window()->isVisible());
    EXPECT_TRUE(watcher.shown);
    EXPECT_NE(watcher.logAtShow.find("Не назначен датчик 1 (ав. ТСА)!"), std::string::npos) << watcher.logAtShow;

    // A threshold changed just before closing is still saved at shut-down.
    app.plant().Settings.d4_Limit = 777;
    ScheduleSave(app.plant());
    // Closing the main window ends the program even while another window is open.
    QWidget other;
    other.show();
    QTimer::singleShot(250, app.window(), [&] { app.window()->close(); });
    QtApp().exec();
    app.Shutdown();
    EXPECT_NE(ReadFileBytes(dir / "Setting.ini").find("d4_Limit = 777"), std::string::npos);
    EXPECT_TRUE(app.plant().QuitRequested);
}

TEST(App, ATerminationSignalGoesThroughTheOrderlyShutDown) {
    QtApp();
    TempDir dir;
    Application app(dir.path());
    ASSERT_TRUE(app.Start());
    QuitOnSignal([&app] { app.window()->close(); });
    app.plant().Settings.d1_Limit = 555;
    ScheduleSave(app.plant());
    QTimer::singleShot(100, [] { std::raise(SIGTERM); });
    QtApp().exec();
    EXPECT_FALSE(app.window()->isVisible());
    EXPECT_TRUE(app.Shutdown());
    EXPECT_NE(ReadFileBytes(dir / "Setting.ini").find("d1_Limit = 555"), std::string::npos);
}

TEST(App, InThePerUserFolderTheSettingsComeFromBesideTheProgramAndTheLogSaysWhere) {
    QtApp();
    TempDir dir;
    const auto exe = dir / "program";
    const auto user = dir / "user";
    std::filesystem::create_directory(exe);
    std::filesystem::create_directory(user);
    WriteFileBytes(exe / "Setting.ini", "[WinMain]\r\nd4_Limit = 640\r\n");
    Application app(user, exe);
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.plant().Settings.d4_Limit, 640);
    EXPECT_EQ(ReadFileBytes(user / "Setting.ini"), ReadFileBytes(exe / "Setting.ini"));
    const std::string log = FileText(app.plant().ProgVar.LogInfo_FileName);
    EXPECT_NE(log.find("закрыта для записи: настройки, журналы и графики хранятся в папке " + user.string() +
                       " (файл настроек скопирован из папки программы)"),
              std::string::npos)
        << log;
    app.Shutdown();
}

TEST(App, ATerminationSignalEndsTheProgramWhileABoxWaitsForTheOperator) {
    QtApp();
    TempDir dir;
    Application app(dir.path());
    QuitOnSignal([&app] { app.OnTerminationSignal(); });
    ASSERT_TRUE(app.Start());
    // A question is up (as "Стоп" asks with confirmation on) when the signal comes.
    bool boxWasUp = false;
    int answer = -1;
    QTimer::singleShot(100, [&] { answer = ConfirmAction(app.window(), "Остановить работу колонки 3 (Брага)?"); });
    QTimer::singleShot(400, [&] {
        boxWasUp = QApplication::activeModalWidget() != nullptr;
        std::raise(SIGTERM);
    });
    bool stuck = false;
    QTimer::singleShot(5000, [&] {
        stuck = true;
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
        QCoreApplication::exit(1);
    });
    QtApp().exec();
    EXPECT_TRUE(boxWasUp);
    EXPECT_FALSE(stuck);
    EXPECT_TRUE(app.TerminationSignalled());
    EXPECT_EQ(answer, 0);  // answered No: nothing the operator did not ask for
    EXPECT_TRUE(app.Shutdown());
}

TEST(App, MessagesPostedFromWorkerThreadsAreLoggedInPostingOrder) {
    QtApp();
    EventSink sink;
    QtPoster poster(&sink);
    std::vector<std::string> got;
    sink.onLog = [&](const std::string& t, uint8_t level) { got.push_back(t + "/" + std::to_string(level)); };
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) PostLogMessage(&poster, "m" + std::to_string(i), i % 3);
    });
    worker.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], "m" + std::to_string(i) + "/" + std::to_string(i % 3));

    // After shut-down unbinds the handler, what is still queued is dropped.
    PostLogMessage(&poster, "late", 0);
    sink.Unbind();
    QCoreApplication::processEvents();
    EXPECT_EQ(got.size(), 50u);
}

// A sensor table a restart could not carry is cut at start, said so, and the settings file
// keeps every entry.
TEST(App, ASensorTableBeyondWhatARestartCarriesIsCutAndSaidSo) {
    QtApp();
    TempDir dir;
    const size_t count = kMaxSensorTable + 10;
    std::string ini = "\xEF\xBB\xBF[Sensor]\r\nSensorsCount = " + std::to_string(count) + "\r\n";
    for (size_t n = 1; n <= count; ++n)
        ini += "ID_" + std::to_string(n) + " = " + std::to_string(0x2800 + n * 256) + "\r\nUse_" + std::to_string(n) + " = 0\r\n";
    WriteFileBytes(dir / "Setting.ini", ini);
    Application app(dir.path());
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.plant().ProgVar.Sensors.Sensor.size(), kMaxSensorTable);
    EXPECT_EQ(app.plant().Settings.Sensors.size(), count);
    const std::string log = FileText(app.plant().ProgVar.LogInfo_FileName);
    EXPECT_NE(log.find("В файле настроек " + std::to_string(count) + " датчиков: программа работает не более чем с " +
                       std::to_string(kMaxSensorTable)),
              std::string::npos)
        << log;
    app.Shutdown();
}
