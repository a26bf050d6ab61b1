// The probe program against the simulator program: what an operator reads for a good bus and
// for each kind of trouble.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <memory>

#include "SimProcess.h"
#include "support/TempDir.h"
#include "support/TestChild.h"

namespace {

// Runs argv, returns its exit status and everything it wrote.
int RunProgram(std::vector<std::string> args, std::string& out) {
    TestChild child(ChildStart::Piped(std::move(args)));
    const int fd = child.TakeOutput();
    if (fd < 0) return -1;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fd);
    const int st = child.Wait(std::chrono::seconds(30)).value_or(-1);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(OwProbe, ListsAndReadsTheBus) {
    TempDir dir;
    SimProcess sim(dir, "sensor a DS18B20 000000000101\nsensor n DS2401 000000000202\nat 0 a=-0.5\n");
    std::string out;
    EXPECT_EQ(RunProgram({OWPROBE_PATH, "--dir", dir.path().string(), "COM1"}, out), 0) << out;
    EXPECT_NE(out.find("найдено устройств: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("28-000000000101-E4  семейство 28 DS18B20"), std::string::npos) << out;
    EXPECT_NE(out.find("не датчик температуры"), std::string::npos) << out;
    EXPECT_NE(out.find("28-000000000101-E4  -0.5 °C"), std::string::npos) << out;
    EXPECT_NE(out.find("обм."), std::string::npos) << out;
}

// What the port's latency is: a pseudo-terminal reports no latency timer and has no low-latency
// mode; the echo's measured delay is the adapter's, here 5 ms held by the simulator.
TEST(OwProbe, ReportsThePortsLatency) {
    TempDir dir;
    SimProcess sim(dir, "sensor a DS18B20 000000000101\nat 0 fault echo-delay 5\n");
    std::string out;
    EXPECT_EQ(RunProgram({OWPROBE_PATH, "--dir", dir.path().string(), "COM1"}, out), 0) << out;
    EXPECT_NE(out.find("задержка драйвер не сообщает таймер задержки; режим малой задержки недоступен"),
              std::string::npos)
        << out;
    const size_t at = out.find("эхо ");
    ASSERT_NE(at, std::string::npos) << out;
    const double ms = std::strtod(out.c_str() + at + std::string("эхо ").size(), nullptr);
    // Never sooner than the adapter lets go: 5 ms, less the eight slots' line time (0.69 ms)
    // that this simulator, without --realtime, does not spend.
    EXPECT_GE(ms, 4.2) << out;
    EXPECT_LT(ms, 100.0) << out;
    EXPECT_NE(out.find("мс сверх времени на линии (медиана 9 обменов)"), std::string::npos) << out;
}

TEST(OwProbe, NamesEachKindOfTrouble) {
    struct Case {
        const char* name;
        const char* scenario;  // nullptr: no simulator, ports/COM1 leads nowhere
        int status;
        const char* message;
    } cases[] = {
        {"missing port", nullptr, 1, "нет такого устройства"},
        {"no presence", "sensor a DS18B20\nat 0 fault no-presence on\n", 3, "ни одно устройство не ответило на сброс"},
        {"dead receive line", "sensor a DS18B20\nat 0 fault dead-rx on\n", 3, "нет эха от"},
        {"noisy echo", "sensor a DS18B20\nat 0 fault stray 100000\n", 3, "искажённое эхо"},
        {"short", "sensor a DS18B20\nat 0 fault held-low on\n", 3, "линия данных прижата к нулю"},
        {"bad scratchpad", "sensor a DS18B20\nat 0 fault crc a on\n", 3, "ошибка (неверная CRC блокнота)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<SimProcess> sim;
        if (c.scenario) {
            sim = std::make_unique<SimProcess>(dir, c.scenario);
        } else {
            std::filesystem::create_directories(dir / "ports");
            std::filesystem::create_symlink(dir / "unplugged", dir / "ports" / "COM1");
        }
        std::string out;
        EXPECT_EQ(RunProgram({OWPROBE_PATH, "--dir", dir.path().string(), "COM1"}, out), c.status) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
