// The program itself, started in program folders of its own on simulated buses: one controller
// per folder, a second start refused without touching anything, a crashed run's lock no
// obstacle, two folders side by side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../onewire/SimProcess.h"
#include "OwSim.h"
#include "support/TempDir.h"
#include "support/PollUntil.h"
#include "support/TestChild.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartWait = 15s;  // first reading in the temperature log
constexpr auto kExitWait = 10s;   // orderly shut-down after SIGTERM

// A DS18B20 whose temperature climbs 1 °C a second: a controller that still reads sees it move.
constexpr const char* kSerial = "000000000101";
std::string RisingScenario(int from) {
    return std::string("sensor a DS18B20 ") + kSerial + "\nat 0 a=" + std::to_string(from) + "\nat " +
           std::to_string(125 - from) + " a=125\n";
}

int64_t RomId(uint8_t family, uint64_t serial) { return owsim::IdOf(owsim::MakeRom(family, serial)); }

// A program folder: the executable, a settings file with the bus's sensor as role 1 and a
// temperature line every tick, and the simulated bus on ports/COM1.
class PlantFolder {
public:
    explicit PlantFolder(int startCelsius) {
        std::error_code ec;
        fs::create_hard_link(STILLCTL_PATH, exe(), ec);
        if (ec) fs::copy_file(STILLCTL_PATH, exe());
        const std::string crlf = "\r\n";
        WriteFileBytes(dir_ / "Setting.ini",
                       "\xEF\xBB\xBF[Log]" + crlf + "CheckSavesSec = 1" + crlf + "SavesSec = 1" + crlf + "[Sensor]" +
                           crlf + "NumPort = 1" + crlf + "Serial = 0" + crlf + "SensorsCount = 1" + crlf +
                           "ID_1 = " + std::to_string(RomId(0x28, std::stoull(kSerial, nullptr, 16))) + crlf +
                           "Use_1 = 1" + crlf);
        sim_ = std::make_unique<SimProcess>(dir_, RisingScenario(startCelsius));
    }
    const fs::path& path() const { return dir_.path(); }
    fs::path exe() const { return dir_ / "stillctl"; }
    std::string Pty() const { return sim_->Pty(); }

    // Every file below the folder, by name.
    std::set<std::string> Files() const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path())) out.insert(e.path().lexically_relative(dir_.path()).string());
        return out;
    }
    std::vector<fs::path> TermoLogs() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "Log", ec))
            if (e.path().filename().string().rfind("Termo_", 0) == 0) out.push_back(e.path());
        return out;
    }
    // The role-1 temperature of the last line of the temperature log, in tenths; none before
    // a reading has come in.
    std::optional<int> LastReading() const {
        for (const auto& f : TermoLogs()) {
            const std::string text = ReadFileBytes(f);
            const auto at = text.rfind("d1 ");
            if (at == std::string::npos) continue;
            // The cell up to the next one: a temperature, or words for no reading.
            const std::string cell = text.substr(at + 3, text.find("d2 ", at) - at - 3);
            if (cell.find(" °C") == std::string::npos) continue;
            char* endp = nullptr;
            const double c = std::strtod(cell.c_str(), &endp);
            if (endp == cell.c_str()) continue;
            if (c == 0.0 || c == 85.0) continue;  // nothing read yet, or the power-on value
            return int(c * 10 + (c < 0 ? -0.5 : 0.5));
        }
        return std::nullopt;
    }

private:
    TempDir dir_;
    std::unique_ptr<SimProcess> sim_;
};

// One run of the program on the offscreen platform; its output goes to a file outside the
// program folder. Killed at the end of the test if still running.
class Controller {
public:
    Controller(const fs::path& exe, const fs::path& outFile)
        : child_(ChildStart::ToFile({exe.string()}, outFile.string(), true)) {}
    ~Controller() { child_.End(SIGKILL); }
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    pid_t pid() const { return child_.Pid(); }
    bool Running() { return child_.Running(); }
    // The exit code, -1 when it did not end in time, 128 + n when signal n ended it.
    int Wait(std::chrono::milliseconds limit) {
        const std::optional<int> st = child_.Wait(limit);
        if (!st) return -1;
        return WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
    }
    int Stop(int sig = SIGTERM) {
        if (Running()) child_.Signal(sig);
        return Wait(kExitWait);
    }
    // What the process has open: the targets of its descriptors.
    std::vector<std::string> OpenFiles() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", ec)) {
            std::error_code rec;
            const fs::path target = fs::read_symlink(e.path(), rec);
            if (!rec) out.push_back(target.string());
        }
        return out;
    }
    // A handler for SIGTERM is in place (the program serves it from its event loop).
    bool CatchesTerm() const {
        const std::string status = ReadFileBytes("/proc/" + std::to_string(pid()) + "/status");
        const auto at = status.find("SigCgt:");
        if (at == std::string::npos) return false;
        const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
        return (mask >> (SIGTERM - 1)) & 1;
    }
    bool Holds(const std::function<bool(const std::string&)>& match) const {
        for (const auto& f : OpenFiles())
            if (match(f)) return true;
        return false;
    }

private:
    TestChild child_;
};

bool IsHidDevice(const std::string& f) { return f.rfind("/dev/hidraw", 0) == 0 || f.rfind("/dev/usb/", 0) == 0; }

class SecondStart : public ::testing::Test {
public:
    fs::path Out(const std::string& name) const { return out_ / name; }
    std::string Output(const std::string& name) const { return ReadFileBytes(Out(name)); }

private:
    TempDir out_;  // the programs' own output, kept out of their folders
};

}  // namespace

TEST_F(SecondStart, IsRefusedWithoutTouchingThePlantAndTheFirstKeepsReading) {
    PlantFolder plant(20);
    ASSERT_FALSE(plant.Pty().empty());
    Controller first(plant.exe(), Out("first"));
    ASSERT_TRUE(PollUntil([&] { return plant.LastReading().has_value(); }, kStartWait)) << Output("first");
    // The first has the bus: the check on the second means something.
    ASSERT_TRUE(first.Holds([&](const std::string& f) { return f == plant.Pty(); }));

    const auto filesBefore = plant.Files();
    const std::string settingsBefore = ReadFileBytes(plant.path() / "Setting.ini");
    const auto settingsTime = fs::last_write_time(plant.path() / "Setting.ini");
    const std::string lockBefore = ReadFileBytes(plant.path() / "stillctl.lock");

    Controller second(plant.exe(), Out("second"));
    // The box is up and waits for the operator: the process stays, holding nothing of the plant.
    ASSERT_TRUE(PollUntil([&] { return second.CatchesTerm() || !second.Running(); }, kStartWait));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(second.Running()) << Output("second");
    for (const auto& f : second.OpenFiles()) {
        EXPECT_NE(f, plant.Pty()) << "the second start opened the bus port";
        EXPECT_FALSE(IsHidDevice(f)) << f;
        EXPECT_NE(f.rfind(plant.path().string(), 0), 0u) << "the second start holds a file of the folder: " << f;
    }
    const int readingBefore = plant.LastReading().value_or(0);

    // A termination signal closes the box; the start stays refused.
    EXPECT_EQ(second.Stop(), 3) << Output("second");

    EXPECT_EQ(plant.Files(), filesBefore) << "the second start made or removed a file";
    EXPECT_EQ(ReadFileBytes(plant.path() / "Setting.ini"), settingsBefore);
    EXPECT_EQ(fs::last_write_time(plant.path() / "Setting.ini"), settingsTime);
    EXPECT_EQ(ReadFileBytes(plant.path() / "stillctl.lock"), lockBefore);
    EXPECT_EQ(plant.TermoLogs().size(), 1u);

    // The first goes on reading its rising sensor.
    EXPECT_TRUE(PollUntil([&] { return plant.LastReading().value_or(0) >= readingBefore + 20; }, kStartWait))
        << "last reading " << plant.LastReading().value_or(0) << ", before " << readingBefore;
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(first.Stop(), 0) << Output("first");
    EXPECT_FALSE(fs::exists(plant.path() / "stillctl.lock")) << "an orderly end leaves no lock behind";
}

TEST_F(SecondStart, ALockLeftByARunThatIsGoneDoesNotStopTheNextStart) {
    // Whatever a case needs to stay alive while the next start runs.
    struct Other {
        std::unique_ptr<PlantFolder> folder;
        std::unique_ptr<Controller> controller;  // ends before its folder
    };
    struct Case {
        const char* name;
        std::function<void(PlantFolder&, SecondStart&, Other&)> leaveLock;
    } cases[] = {
        {"a run killed with SIGKILL",
         [](PlantFolder& plant, SecondStart& t, Other&) {
             Controller killed(plant.exe(), t.Out("killed"));
             ASSERT_TRUE(PollUntil([&] { return killed.Holds([&](const std::string& f) { return f == plant.Pty(); }); }, kStartWait))
                 << t.Output("killed");
             EXPECT_EQ(killed.Stop(SIGKILL), 128 + SIGKILL);
         }},
        // Without a supervisor the crashed process shows its error box under the same number.
        {"a run that crashed and shows its error box",
         [](PlantFolder& plant, SecondStart& t, Other& other) {
             other.controller = std::make_unique<Controller>(plant.exe(), t.Out("crashed"));
             auto onBus = [&] { return other.controller->Holds([&](const std::string& f) { return f == plant.Pty(); }); };
             ASSERT_TRUE(PollUntil(onBus, kStartWait)) << t.Output("crashed");
             kill(other.controller->pid(), SIGSEGV);
             ASSERT_TRUE(PollUntil([&] { return !onBus(); }, kStartWait)) << t.Output("crashed");
         }},
        // A power cut between making the file and writing its holder into it.
        {"an empty lock file",
         [](PlantFolder& plant, SecondStart&, Other&) {
             WriteFileBytes(plant.path() / "stillctl.lock", "");
             fs::last_write_time(plant.path() / "stillctl.lock", fs::file_time_type::clock::now() - 1h);
         }},
        // Its process number lives on in a process of the same name that does not hold it.
        {"a lock naming a live controller of another folder",
         [](PlantFolder& plant, SecondStart& t, Other& other) {
             other.folder = std::make_unique<PlantFolder>(40);
             other.controller = std::make_unique<Controller>(other.folder->exe(), t.Out("other"));
             ASSERT_TRUE(PollUntil([&] { return other.controller->Holds([&](const std::string& f) { return f == other.folder->Pty(); }); }, kStartWait))
                 << t.Output("other");
             fs::copy_file(other.folder->path() / "stillctl.lock", plant.path() / "stillctl.lock");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlantFolder plant(30);
        Other other;
        c.leaveLock(plant, *this, other);
        ASSERT_TRUE(fs::exists(plant.path() / "stillctl.lock"));
        Controller next(plant.exe(), Out("next"));
        EXPECT_TRUE(PollUntil([&] { return next.Holds([&](const std::string& f) { return f == plant.Pty(); }); }, kStartWait))
            << Output("next");
        EXPECT_EQ(ReadFileBytes(plant.path() / "stillctl.lock").substr(0, std::to_string(next.pid()).size() + 1),
                  std::to_string(next.pid()) + "\n");
        EXPECT_EQ(next.Stop(), 0) << Output("next");
    }
}

TEST_F(SecondStart, TwoFoldersRunSideBySideEachOnItsOwnBus) {
    PlantFolder a(20), b(70);
    Controller ca(a.exe(), Out("a")), cb(b.exe(), Out("b"));
    ASSERT_TRUE(PollUntil([&] { return a.LastReading() && b.LastReading(); }, kStartWait)) << Output("a") << Output("b");
    EXPECT_TRUE(ca.Running());
    EXPECT_TRUE(cb.Running());
    // Each reads its own bus: the two sensors are 50 °C apart.
    EXPECT_LT(*a.LastReading(), 500);
    EXPECT_GE(*b.LastReading(), 700);
    EXPECT_TRUE(ca.Holds([&](const std::string& f) { return f == a.Pty(); }));
    EXPECT_FALSE(ca.Holds([&](const std::string& f) { return f == b.Pty(); }));
    EXPECT_TRUE(cb.Holds([&](const std::string& f) { return f == b.Pty(); }));
    EXPECT_FALSE(cb.Holds([&](const std::string& f) { return f == a.Pty(); }));
    EXPECT_EQ(ca.Stop(), 0) << Output("a");
    EXPECT_EQ(cb.Stop(), 0) << Output("b");
}
