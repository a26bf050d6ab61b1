// The fatal-error handler in a running program: the box with its five lines, the end with
// exit code 0, nothing saved. Each case runs in a child process (a death test).
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "app/App.h"
#include "app/FatalHandler.h"
#include "core/FatalError.h"
#include "core/Settings.h"
#include "support/FatalChild.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

fs::path FatalDir(const char* name) { return SharedDir("stillctl_fatal", name); }

// Child: a started program with a settings change pending; `fail` raises the error from
// inside the event loop. The box is read out to stderr and closed as an operator would.
[[noreturn]] void RunProgramAndFail(const fs::path& dir, const std::function<void()>& fail) {
    Application* app = StartProgramForFatalError(dir);
    app->plant().Settings.d4_Limit = 777;
    ScheduleSave(app->plant());
    QTimer::singleShot(1500, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) std::_Exit(4);
        QString text = box->text();
        text.replace('\n', '|');
        std::fprintf(stderr, "box %d: %s: %s\n", box->icon() == QMessageBox::Critical,
                     box->windowTitle().toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stderr);
        box->accept();
    });
    QTimer::singleShot(300, fail);
    QApplication::exec();
    std::_Exit(5);  // never reached: the handler ends the process
}

class FatalHandlerTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path Dir(const char* name) {
        dir_ = FatalDir(name);
        fs::create_directories(dir_);
        return dir_;
    }
    fs::path dir_;
};

TEST_F(FatalHandlerTest, AFailedCheckShowsTheBoxEndsWithCodeZeroAndSavesNothing) {
    const fs::path dir = Dir("check");
    EXPECT_EXIT(RunProgramAndFail(dir, [] { FATAL_CHECK(1 + 1 == 3, "проверка не прошла"); }),
                testing::ExitedWithCode(0),
                "box 1: Мирдалис 1.0 USB \\(сборка 90\\) - 4 клапана: "
                "В программе произошла ошибка и она будет закрыта \\|Подробости: \\| Файл: \"test_FatalHandler.cpp\"\\|"
                "Строка: [0-9]+\\|Ошибка: проверка не прошла");
    EXPECT_FALSE(fs::exists(dir / kSettingsFileName));  // the pending change is not saved
}

TEST_F(FatalHandlerTest, AnErrorOnAnotherThreadIsShownByTheMainThread) {
    const fs::path dir = Dir("thread");
    EXPECT_EXIT(RunProgramAndFail(dir, [] { std::thread([] { FATAL_ERROR("сбой в потоке"); }).detach(); }),
                testing::ExitedWithCode(0), "box 1: .*Ошибка: сбой в потоке");
    EXPECT_FALSE(fs::exists(dir / kSettingsFileName));
}

TEST_F(FatalHandlerTest, AnExceptionThatEscapesAnEventHandlerIsAFatalErrorWithoutAPlace) {
    const fs::path dir = Dir("exception");
    EXPECT_EXIT(RunProgramAndFail(dir, [] { throw std::runtime_error("нет места на диске"); }),
                testing::ExitedWithCode(0),
                "box 1: .* Файл: \"\"\\|Строка: \\|Ошибка: необработанное исключение: нет места на диске");
}

TEST_F(FatalHandlerTest, AnExceptionOnAThreadOfItsOwnEndsInTheSameBox) {
    const fs::path dir = Dir("terminate");
    EXPECT_EXIT(RunProgramAndFail(dir, [] { std::thread([] { throw std::logic_error("обрыв"); }).detach(); }),
                testing::ExitedWithCode(0), "box 1: .*Ошибка: необработанное исключение: обрыв");
}

}  // namespace
