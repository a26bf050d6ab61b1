/*
 * Checks the text built for a fatal error and how the process ends after one, with a handler
 * installed and without. The text is compared in this process. The endings run in death-test
 * children judged by exit code and stderr, so a handler set there never reaches another test.
 */
#include <gtest/gtest.h>

#include "core/FatalError.h"

namespace {

TEST(FatalError, TheBoxTextHasItsFiveLinesWithTheFileNameWithoutFolders) {
    struct Case {
        const char* file;
        int line;
        const char* shownFile;
        const char* shownLine;
    };
    const Case cases[] = {
        {"/home/build/src/sensors/Sensor.cpp", 120, "Sensor.cpp", "120"},
        {"C:\\build\\src\\logic.cpp", 7, "logic.cpp", "7"},
        {"Main.cpp", 1, "Main.cpp", "1"},
        {"", 0, "", ""},  // the platform could not tell: empty parts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FatalErrorText(c.file, c.line, "деление на ноль"),
                  std::string("В программе произошла ошибка и она будет закрыта \n"
                              "Подробости: \n"
                              " Файл: \"") +
                      c.shownFile +
                      "\"\n"
                      "Строка: " +
                      c.shownLine +
                      "\n"
                      "Ошибка: деление на ноль")
            << c.file;
    }
}

TEST(FatalErrorDeathTest, AFailedCheckReachesTheHandlerWithItsPlace) {
    // This style re-executes the test binary for the child instead of only forking, which matters
    // once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetFatalHandler([](const char* file, int line, const std::string& d) {
                std::fprintf(stderr, "handler: %s:%d: %s\n", SourceFileName(file).c_str(), line, d.c_str());
                // _Exit need not flush stdio, and the parent matches what reached stderr.
                std::fflush(stderr);
                std::_Exit(0);
            });
            const int sensors = 0;
            FATAL_CHECK(sensors > 0, "таблица датчиков пуста");
        },
        testing::ExitedWithCode(0), "handler: test_FatalError.cpp:[0-9]+: таблица датчиков пуста");
}

TEST(FatalErrorDeathTest, WithoutAHandlerTheProcessEndsAtOnceWithTheText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 0 is expected here too, so only the stderr pattern shows that the error was reported.
    EXPECT_EXIT(
        {
            SetFatalHandler(nullptr);
            FATAL_ERROR("нет памяти");
        },
        testing::ExitedWithCode(0), "Ошибка: нет памяти");
}

}  // namespace
