// The program itself with too little address space for all its threads: whichever thread
// cannot be made, the program says so with its message and ends, and a termination signal is
// heard at once; it never hangs in a paint waiting for a thread that does not exist.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "supervisor/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kThreadMessages[] = {
    "Не удалось создать потоки рисования окна.",
    "Не удалось создать поток устройства вывода.",
    "Не удалось создать поток чтения данных из датчиков.",
};

const char* const kFirstTick = "Не назначен датчик 1 (ав. ТСА)!";

std::string MessageLog(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "Log", ec)) text += ReadFileBytes(e.path());
    return text;
}

std::string ThreadMessageIn(const std::string& log) {
    for (const char* m : kThreadMessages)
        if (log.find(m) != std::string::npos) return m;
    return {};
}

// Stacks of 64 MiB make each thread cost that much address space, so that a limit decides how
// many threads fit, whatever else the program maps. The limits run from none of the drawing
// threads to all of them and one of the program's own missing.
TEST(ThreadLimits, AThreadThatCannotBeMadeEndsTheProgramWithItsMessage) {
    const int limitsKiB[] = {250000, 300000, 350000, 400000, 450000};
    int failures = 0;
    for (const int limit : limitsKiB) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        TempDir dir;
        fs::copy_file(STILLCTL_PATH, dir / "stillctl");
        ChildProcess ctl({"/bin/sh", "-c",
                          "ulimit -s 65536 && ulimit -v " + std::to_string(limit) + " && cd \"$0\" && exec ./stillctl",
                          dir.path().string()});
        // Its message, or the first tick (no sensor assigned in an empty folder), or its end.
        std::string message;
        int status = -1;
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            const std::string log = MessageLog(dir.path());
            if (!ThreadMessageIn(log).empty() || log.find(kFirstTick) != std::string::npos) {
                std::this_thread::sleep_for(500ms);  // the box, when there is one, is up by now
                break;
            }
            if ((status = ctl.Wait(100ms)) != -1) break;
        }
        message = ThreadMessageIn(MessageLog(dir.path()));
        if (status == -1) {
            ASSERT_EQ(kill(ctl.Pid(), SIGTERM), 0);
            status = ctl.Wait(3s);
        }
        ASSERT_NE(status, -1) << "still running 3 s after SIGTERM; message: " << message;
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (message.empty()) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "ended without a thread message:\n"
                                              << MessageLog(dir.path());
        } else {
            ++failures;
            EXPECT_EQ(WEXITSTATUS(status), 1) << message;
        }
    }
    EXPECT_GT(failures, 0) << "no limit took a thread away: the case shows nothing";
}

}  // namespace
