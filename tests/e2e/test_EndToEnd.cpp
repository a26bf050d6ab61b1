// The whole program on a simulated plant, the way an operator runs it: the real stillctl under
// its restart supervisor, on the offscreen platform, in a program folder of its own, reading
// the bus simulator program through ports/COM1 while the simulator plays a scenario of
// tools/owsim/scenarios faster than real time. The columns are started from a restart snapshot,
// so that they run in the real binary from its first tick; the controller itself runs in real
// time on short settings. Each run checks the message log line by line, the temperature log
// line by line, the program state the controller reports every tick, and that the program never
// stopped.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "OwSim.h"
#include "core/CrashSnapshot.h"
#include "supervisor/ChildProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSpeed = "10";  // the scenarios' clock against the controller's
constexpr const char* kRestartErr = "проверка на модели установки";
constexpr int kSensors = 6;

int64_t RomId(uint64_t serial) { return owsim::IdOf(owsim::MakeRom(kFamilyDS18B20, serial)); }

// Short settings: seconds instead of minutes, tens of millilitres instead of litres, and a
// temperature line every tick. Every key the controllers read is given.
const std::map<std::string, std::map<std::string, int>> kSettings = {
    {"Logic",
     {{"Performance", 36000},  // 10 ml/s at 100 %
      {"TimeStable", 0},
      {"DelayMode", 2},
      {"TermoNextMode", 740},
      {"Col1_MinTermo", 500},
      {"MaxVolume_v0", 20},
      {"MaxVolume", 30},
      {"Valve1_PWM", 50},
      {"Valve2_Stable", 1},
      {"Valve3_PWM", 50},
      {"Valve3_Termo", 850},
      {"Hysteresis_Col3", 5},
      {"Check_d6", 1},
      {"Termo_d6", 500},
      {"Hysteresis_d6", 20},
      {"Col1_Auto", 0},
      {"CheckStopColumn", 0}}},
    {"Log", {{"CheckSavesSec", 1}, {"SavesSec", 1}, {"CheckModify", 1}, {"CheckMaxTermo", 1}, {"CheckSensorErr", 1}}},
    {"WinMain",
     {{"d1_Limit", 900}, {"d2_Limit", 900}, {"d3_Limit", 800}, {"d4_Limit", 950}, {"d5_LimitMax", 300}, {"d5_LimitMin", 200}}},
};

// Which columns run when the controller starts.
struct Start {
    int col1Mode = -1;  // -1: column 1 stopped
    bool col2 = false;
    bool col3 = false;
};

// Lines of a log file without the BOM and the time stamp "[dd/mm/yyyy hh:ii:ss]  ".
std::vector<std::string> LogLines(const fs::path& file, std::vector<std::string>* stamps = nullptr) {
    const std::string text = ReadFileBytes(file);
    std::vector<std::string> out;
    size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        out.push_back(line.size() > 23 ? line.substr(23) : "");
        if (stamps) stamps->push_back(line.substr(0, 23));
        at = end + 2;
    }
    return out;
}

// Code points of a UTF-8 text, each as its bytes.
std::vector<std::string> Chars(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2
                                    : c < 0xF0   ? 3
                                                 : 4;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// One temperature-log line as its six cells ("d3 78.5 °C" and the like, blanks stripped), or
// none when the line is not made as the program makes it (cells 1..5 of exactly 16 characters).
std::optional<std::vector<std::string>> TermoCells(const std::string& line) {
    const std::vector<std::string> ch = Chars(line);
    if (ch.size() < 5 * 16 + 3) return std::nullopt;
    std::vector<std::string> cells;
    for (size_t c = 0; c < 6; ++c) {
        std::string cell;
        const size_t end = c < 5 ? (c + 1) * 16 : ch.size();
        for (size_t i = c * 16; i < end; ++i) cell += ch[i];
        const size_t last = cell.find_last_not_of(' ');
        if (c < 5 && last == std::string::npos) return std::nullopt;
        if (c == 5 && last + 1 != cell.size()) return std::nullopt;  // nothing after cell 6
        cell.erase(last + 1);
        static const std::regex kCell(R"(d([1-6]) (не назначен|ошибка|нет данных|-?\d+\.\d °C))");
        std::smatch m;
        if (!std::regex_match(cell, m, kCell) || m[1] != std::to_string(c + 1)) return std::nullopt;
        cells.push_back(cell);
    }
    return cells;
}

// Seconds since midnight of a stamp "[dd/mm/yyyy hh:ii:ss]  ".
int StampSeconds(const std::string& stamp) {
    return std::stoi(stamp.substr(12, 2)) * 3600 + std::stoi(stamp.substr(15, 2)) * 60 + std::stoi(stamp.substr(18, 2));
}

// The tenths of a cell "d3 78.5 °C", none for a cell without a temperature.
std::optional<int> CellTenths(const std::string& cell) {
    if (cell.find(" °C") == std::string::npos) return std::nullopt;
    const double c = std::stod(cell.substr(3));
    return static_cast<int>(c * 10 + (c < 0 ? -0.5 : 0.5));
}

bool IsState(const std::string& line) { return line.rfind("{\"ProgVar\"", 0) == 0; }

// A program folder with both programs, the settings, the restart snapshot that starts the
// columns, and the simulator on ports/COM1 playing one scenario.
class PlantRun {
public:
    PlantRun(const std::string& scenario, const Start& start) {
        fs::copy_file(STILLCTL_PATH, dir_ / "stillctl");
        fs::copy_file(SUPERVISOR_PATH, dir_ / "stillctl-supervisor");
        fs::create_directories(dir_ / "ports");
        std::string ini = "\xEF\xBB\xBF\r\n";
        for (const auto& [group, keys] : kSettings) {
            ini += "[" + group + "]\r\n";
            for (const auto& [key, value] : keys) ini += key + " = " + std::to_string(value) + "\r\n";
        }
        ini += "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = 6\r\n";
        for (int n = 1; n <= kSensors; ++n) {
            ids_.push_back(RomId(0x00000A1B2C00ull + static_cast<uint64_t>(n)));
            ini += "ID_" + std::to_string(n) + " = " + std::to_string(ids_.back()) + "\r\nUse_" + std::to_string(n) +
                   " = " + std::to_string(n) + "\r\n";
        }
        WriteFileBytes(dir_ / "Setting.ini", ini);

        sim_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            OWSIM_PATH, "--scenario", std::string(SCENARIO_DIR) + "/" + scenario, "--link",
            Utf8Path(dir_ / "ports" / "COM1"), "--speed", kSpeed});
        simOk_ = sim_->WaitLine([](const std::string& l) { return l.rfind("/dev/", 0) == 0; }, 5s) >= 0;

        sup_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            Utf8Path(dir_ / "stillctl-supervisor"), "--print-state", Utf8Path(dir_ / "stillctl"), kCrashFileSwitch,
            Snapshot(start)});
    }
    ~PlantRun() {
        if (sup_ && !ended_) {
            kill(sup_->Pid(), SIGTERM);
            sup_->Wait(40s);
        }
        sup_.reset();
        if (sim_) kill(sim_->Pid(), SIGTERM);
    }

    bool SimulatorUp() const { return simOk_; }
    const std::vector<int64_t>& Ids() const { return ids_; }
    fs::path InfoLog() const { return dir_ / "Log" / "e2e.log"; }
    fs::path TermoLog() const { return dir_ / "Log" / "Termo_e2e.log"; }
    std::vector<std::string> SimLines() const { return sim_->Lines(); }

    // Every state the controller reported, oldest first.
    std::vector<json> States() const {
        std::vector<json> out;
        for (const std::string& l : sup_->Lines())
            if (IsState(l)) out.push_back(json::parse(l)["ProgVar"]);
        return out;
    }
    // Waits until a state reported after the one the last wait found satisfies pred; that
    // state, or none after limit.
    std::optional<json> WaitState(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit) {
        const int at = sup_->WaitLine([&](const std::string& l) { return IsState(l) && pred(json::parse(l)["ProgVar"]); },
                                      limit, from_);
        if (at < 0) return std::nullopt;
        from_ = static_cast<size_t>(at) + 1;
        return json::parse(sup_->Lines()[static_cast<size_t>(at)])["ProgVar"];
    }
    // The controllers the supervisor has started (one when nothing ever went wrong).
    pid_t Controller() const {
        const auto c = ChildrenOf(sup_->Pid());
        return c.size() == 1 ? c.front() : -1;
    }
    std::vector<std::string> SupervisorOutput() const {
        std::vector<std::string> out;
        for (const std::string& l : sup_->Lines())
            if (!IsState(l)) out.push_back(l);
        return out;
    }
    // Ends the program in order, as closing its window does; its exit status.
    int End() {
        ended_ = true;
        kill(sup_->Pid(), SIGTERM);
        return sup_->Wait(40s);
    }

private:
    std::string Snapshot(const Start& start) const {
        ProgVarRec pv;
        pv.LogInfo_FileName = Utf8Path(InfoLog());
        pv.LogTermo_FileName = Utf8Path(TermoLog());
        for (int n = 0; n < kSensors; ++n) {
            SensorParam s;
            s.ID = ids_[static_cast<size_t>(n)];
            s.Use = static_cast<uint8_t>(n + 1);
            s.Termo = -2000;
            s.Flag = SensorTermo;
            pv.Sensors.Sensor.push_back(s);
        }
        pv.Sensors.PortID = 1;
        Logic_Col1& c = pv.Logic.Col1;
        c.Volume = 36000.0 / 3600;
        if (start.col1Mode >= 0) {
            c.Status = StatusRunning;
            c.Mode = static_cast<uint8_t>(start.col1Mode);
            if (c.Mode >= 2) {
                c.PWM = 100;
                c.VolumePWM = c.Volume;
            }
        }
        pv.Logic.Col2.Work = start.col2;
        pv.Logic.Col3.Work = start.col3;
        pv.Crash.Err = kRestartErr;
        const fs::path file = dir_ / "start.json";
        WriteFileBytes(file, ProgVarToJson(pv).dump());
        return Utf8Path(file);
    }

    TempDir dir_;
    std::vector<int64_t> ids_;
    std::unique_ptr<ChildProcess> sim_;
    std::unique_ptr<ChildProcess> sup_;
    bool simOk_ = false;
    bool ended_ = false;
    size_t from_ = 0;
};

const json& Sensor(const json& state, int role) { return state["Sensors"]["Sensor"][static_cast<size_t>(role - 1)]; }
bool Current(const json& state, int role) {
    const json& s = Sensor(state, role);
    return s["UpdateCount"].get<int>() > 0 && !(s["Flag"].get<int>() & SensorError);
}

// The message log, line by line: each expected line is a pattern for the whole line.
void ExpectMessageLog(const PlantRun& run, const std::vector<std::string>& expected) {
    const std::vector<std::string> lines = LogLines(run.InfoLog());
    std::string all;
    for (const auto& l : lines) all += "  " + l + "\n";
    SCOPED_TRACE("message log:\n" + all);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << "line " << i + 1 << ": " << lines[i]
                                                                         << "\n  expected: " << expected[i];
}

std::string Quote(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

// The temperature log: a well-made line every tick (a line is due every second), and its cells.
std::vector<std::vector<std::string>> ExpectTermoLog(const PlantRun& run) {
    std::vector<std::string> stamps;
    const std::vector<std::string> lines = LogLines(run.TermoLog(), &stamps);
    std::vector<std::vector<std::string>> cells;
    EXPECT_GT(lines.size(), 10u);
    int last = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto c = TermoCells(lines[i]);
        EXPECT_TRUE(c) << "line " << i + 1 << ": " << lines[i];
        EXPECT_TRUE(std::regex_match(stamps[i], std::regex(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\]  )"))) << stamps[i];
        if (!c) continue;
        cells.push_back(*c);
        const int now = StampSeconds(stamps[i]);
        // 998 ms ticks: now and then two lines share a second, never a second is left out.
        if (last >= 0 && now >= last) {
            EXPECT_LE(now - last, 2) << "no line between " << stamps[i - 1] << "and " << stamps[i];
        }
        last = now;
    }
    return cells;
}

// The program ran on to the end by itself: one controller all along, never restarted, and it
// ends in order when asked.
void ExpectRanThrough(PlantRun& run, pid_t first) {
    EXPECT_EQ(run.Controller(), first) << "the controller was restarted";
    const auto states = run.States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["Crash"]["Count"], 0);
    for (const std::string& l : run.SupervisorOutput()) EXPECT_EQ(l.find("перезапуск программы"), std::string::npos) << l;
    const int st = run.End();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

const std::string kRestartLine = Quote(std::string("Программа была перезапущена. Подробности ошибки; ") + kRestartErr);
// The bus port names the simulator's pseudo-terminal, which ports/COM1 leads to.
const std::string kPortOpen = Quote("Порт COM1 открыт (") + "/dev/pts/\\d+" + Quote(")");
const std::string kStop1 = Quote("Остановлена работа колонки 1 (Ректификация)");
const std::string kStop2 = Quote("Остановлена работа колонки 2 (Дистилляция)");
const std::string kStop3 = Quote("Остановлена работа колонки 3 (Брага)");
std::string ModeLine(const char* name) {
    return Quote(std::string("Режим работы колонки 1 (Ректификация) изменен на '") + name + "'");
}

// Starts a run and waits for the first current reading of every role.
pid_t Begin(PlantRun& run) {
    EXPECT_TRUE(run.SimulatorUp());
    const auto first = run.WaitState(
        [](const json& s) {
            for (int r = 1; r <= kSensors; ++r)
                if (!Current(s, r)) return false;
            return true;
        },
        30s);
    EXPECT_TRUE(first) << "no reading of all six sensors";
    return run.Controller();
}

TEST(EndToEnd, ACalmRectificationRunGoesThroughEveryModeAndBacksOffThePwmWhenTheColumnCreepsUp) {
    PlantRun run("rectification-calm.txt", {.col1Mode = 0});
    const pid_t controller = Begin(run);
    ASSERT_GT(controller, 0);
    // Mode 5, then the tails threshold stops the column.
    ASSERT_TRUE(run.WaitState([](const json& s) { return s["Logic"]["Col1"]["Mode"] == 5; }, 150s))
        << "never reached the tails";
    const auto stopped = run.WaitState([](const json& s) { return s["Logic"]["Col1"]["Status"] == 0; }, 40s);
    ASSERT_TRUE(stopped) << "the tails never reached their threshold";
    std::this_thread::sleep_for(3s);

    // The spirit taken, as the mode change reported it.
    double v2 = 0;
    std::vector<int> pwmSeen;
    for (const json& s : run.States()) {
        const json& c = s["Logic"]["Col1"];
        if (c["Mode"] == 4) {
            v2 = c["v2_Volume"];
            if (pwmSeen.empty() || pwmSeen.back() != c["PWM"].get<int>()) pwmSeen.push_back(c["PWM"]);
        }
    }
    EXPECT_EQ(pwmSeen, (std::vector<int>{100, 80, 60, 40, 20}));
    EXPECT_GT(v2, 0);
    char v2Text[32];
    std::snprintf(v2Text, sizeof v2Text, "%.3f", v2 / 1000);
    const std::string step = "ШИМ клапана 2 снижен до %d  Температура датчика 3 составляет 80.5 °C";
    auto pwmLine = [&](int pwm) {
        char b[160];
        std::snprintf(b, sizeof b, step.c_str(), pwm);
        return Quote(b);
    };
    ExpectMessageLog(run, {kRestartLine, kPortOpen, ModeLine("Стабилизация"), ModeLine("Работа клапана 0 (Головная фракция 1)"),
                           ModeLine("Работа клапана 1 (Г. Фракция)"), Quote("Работа клапана 1 завершена. Отобрано 0.030 литров."),
                           ModeLine("Работа клапана 2 (Спирт)"), pwmLine(80), pwmLine(60), pwmLine(40), pwmLine(20),
                           Quote(std::string("Работа клапана 2 завершена. Отобрано ") + v2Text + " литров."),
                           ModeLine("Работа клапана 3 (Т. Фракция)"), Quote("Превышен порог температуры при работе клапана 3!"),
                           kStop1});

    // The heads as the settings give them: 20 ml through valve 0 at 50 %, 30 ml through valve 1.
    const json last = run.States().back()["Logic"]["Col1"];
    EXPECT_DOUBLE_EQ(last["v0_Volume"].get<double>(), 20);
    EXPECT_DOUBLE_EQ(last["v1_Volume"].get<double>(), 30);

    // The column's temperatures as the scenario plays them: warming from 20.0 to 78.0, creeping
    // between 79.0 and 80.5, the tails past 85.0; the safety sensors far from their limits.
    const auto cells = ExpectTermoLog(run);
    int top = -2000;
    bool readBefore = false;
    for (const auto& c : cells) {
        if (const auto d3 = CellTenths(c[2])) {
            readBefore = true;
            EXPECT_GE(*d3, 200);
            EXPECT_LE(*d3, 855);
            top = std::max(top, *d3);
        } else {
            EXPECT_EQ(c[2], "d3 нет данных");  // only before the first reading
            EXPECT_FALSE(readBefore);
        }
        if (CellTenths(c[0])) {
            EXPECT_EQ(c[0], "d1 19.5 °C");
        }
    }
    EXPECT_GE(top, 850);
    ExpectRanThrough(run, controller);
}

TEST(EndToEnd, ACondenserFailureLatchesTheAlarmBlocksColumnsOneAndTwoAndLeavesTheMashRunning) {
    PlantRun run("condenser-failure.txt", {.col1Mode = 4, .col2 = true, .col3 = true});
    const pid_t controller = Begin(run);
    ASSERT_GT(controller, 0);
    const auto alarm = run.WaitState([](const json& s) { return s["Logic"]["Alarm"] == 1; }, 60s);
    ASSERT_TRUE(alarm) << "no alarm";
    std::this_thread::sleep_for(5s);

    ExpectMessageLog(run, {kRestartLine, kPortOpen, Quote("Превышение порога датчика 2 (ав. Конденсатор)! Температура 95.0  Порог 90.0"),
                           Quote("Работа колонок 'Ректификация' и 'Дистилляция' заблокирована до перезапуска программы!"),
                           kStop1, kStop2});
    const json last = run.States().back();
    EXPECT_EQ(last["Logic"]["Alarm"], 1);
    EXPECT_EQ(last["Logic"]["Col1"]["Status"], 0);
    EXPECT_EQ(last["Logic"]["Col2"]["Work"], 0);
    EXPECT_EQ(last["Logic"]["Col3"]["Work"], 1);
    EXPECT_TRUE(Current(last, 5));

    const auto cells = ExpectTermoLog(run);
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells.back()[1], "d2 95.0 °C");
    ExpectRanThrough(run, controller);
}

TEST(EndToEnd, AColumnSensorUnpluggedMidRunStopsColumnOneAndReadsAgainOncePluggedBack) {
    PlantRun run("column-sensor-unplugged.txt", {.col1Mode = 4});
    const pid_t controller = Begin(run);
    ASSERT_GT(controller, 0);
    ASSERT_TRUE(run.WaitState([](const json& s) { return s["Logic"]["Col1"]["Status"] == 0; }, 60s))
        << "column 1 still runs";
    // Back on the bus: current again, out of error.
    ASSERT_TRUE(run.WaitState([](const json& s) { return Current(s, 3) && Sensor(s, 3)["Termo"] == 785; }, 60s))
        << "the column sensor did not come back";
    std::this_thread::sleep_for(2s);

    ExpectMessageLog(run, {kRestartLine, kPortOpen, Quote("Работа колонки 1 (Ректификация) остановлена из-за ошибки датчика!"), kStop1});
    // The log shows the sensor in error while it was away, and its reading before and after;
    // never the power-on 85.0 it answers first when it is back.
    const auto cells = ExpectTermoLog(run);
    std::vector<std::string> phases;  // the distinct d3 cells in order
    for (const auto& c : cells)
        if (phases.empty() || phases.back() != c[2]) phases.push_back(c[2]);
    EXPECT_EQ(phases, (std::vector<std::string>{"d3 нет данных", "d3 78.5 °C", "d3 ошибка", "d3 78.5 °C"}));
    EXPECT_EQ(run.States().back()["Logic"]["Alarm"], 0);
    ExpectRanThrough(run, controller);
}

TEST(EndToEnd, TheAdapterUnpluggedStopsEveryColumnAndIsFoundAgainOncePluggedBack) {
    PlantRun run("adapter-unplugged.txt", {.col1Mode = 4, .col2 = true, .col3 = true});
    const pid_t controller = Begin(run);
    ASSERT_GT(controller, 0);
    ASSERT_TRUE(run.WaitState([](const json& s) { return s["Sensors"]["PortID"] == 0; }, 30s)) << "the port never went";
    const auto back = run.WaitState(
        [](const json& s) { return s["Sensors"]["PortID"] != 0 && Current(s, 1) && Current(s, 6); }, 40s);
    if (!back) {
        for (const auto& l : LogLines(run.InfoLog())) std::printf("log: %s\n", l.c_str());
        for (const auto& l : run.SimLines()) std::printf("sim: %s\n", l.c_str());
        const auto st = run.States();
        std::printf("last: %s\n", st.back().dump().c_str());
    }
    ASSERT_TRUE(back) << "the port never came back";
    std::this_thread::sleep_for(2s);

    ExpectMessageLog(run, {kRestartLine, kPortOpen, Quote("Потеряна связь с портом COM1"), kStop1, kStop2, kStop3,
                           Quote("Связь с портом COM1 восстановлена (") + "/dev/pts/\\d+" + Quote(")")});
    const json last = run.States().back();
    EXPECT_EQ(last["Logic"]["Alarm"], 0);  // back long before the safety sensors would fail
    for (int r = 1; r <= kSensors; ++r) EXPECT_TRUE(Current(last, r)) << "role " << r;
    bool unplugged = false, plugged = false;
    for (const std::string& l : run.SimLines()) {
        unplugged |= l.find("adapter unplugged") != std::string::npos;
        plugged |= l.find("adapter plugged in") != std::string::npos;
    }
    EXPECT_TRUE(unplugged && plugged);
    // A line every tick all along, the last readings shown while the port was away.
    const auto cells = ExpectTermoLog(run);
    for (const auto& c : cells) {
        if (CellTenths(c[2])) {
            EXPECT_EQ(c[2], "d3 78.5 °C");
        }
    }
    ExpectRanThrough(run, controller);
}

TEST(EndToEnd, ADistillationRunEndsWhenTheStillPotReachesItsThreshold) {
    PlantRun run("distillation.txt", {.col2 = true});
    const pid_t controller = Begin(run);
    ASSERT_GT(controller, 0);
    const auto stopped = run.WaitState([](const json& s) { return s["Logic"]["Col2"]["Work"] == 0; }, 60s);
    ASSERT_TRUE(stopped) << "column 2 never stopped";
    EXPECT_GE(Sensor(*stopped, 4)["Termo"].get<int>(), 950);
    std::this_thread::sleep_for(2s);

    ExpectMessageLog(run, {kRestartLine, kPortOpen, Quote("Работа колонки 2 (Дистилляция) остановлена из-за превышения порога."), kStop2});
    // Still-pot temperatures only rise, from 60.0 to the threshold and past it.
    const auto cells = ExpectTermoLog(run);
    int prev = 0, top = 0;
    for (const auto& c : cells)
        if (const auto d4 = CellTenths(c[3])) {
            EXPECT_GE(*d4, prev);
            prev = *d4;
            top = std::max(top, *d4);
        }
    EXPECT_GE(top, 950);
    // Every state before the stop had column 2 on, with the still pot below 95.0.
    for (const json& s : run.States()) {
        if (s["Logic"]["Col2"]["Work"] == 0) break;
        if (Current(s, 4)) {
            EXPECT_LT(Sensor(s, 4)["Termo"].get<int>(), 950);
        }
    }
    ExpectRanThrough(run, controller);
}

TEST(EndToEnd, TheMashDriftingAcrossBothThresholdsSwitchesEachOutputBeyondItsHysteresis) {
    PlantRun run("mash-drift.txt", {.col3 = true});
    const pid_t controller = Begin(run);
    ASSERT_GT(controller, 0);
    // Back at 25.0 after both excursions: scenario time 9:00, 54 s of the run.
    ASSERT_TRUE(run.WaitState(
        [](const json& s) { return s["Logic"]["Col3"]["OldMin"] == 1; }, 60s))
        << "the lower output never came on";
    ASSERT_TRUE(run.WaitState(
        [](const json& s) {
            return s["Logic"]["Col3"]["PinMin"] == 0 && Current(s, 5) && Sensor(s, 5)["Termo"] == 250;
        },
        40s));
    std::this_thread::sleep_for(2s);

    // The outputs in turn, and the temperatures at which they switched.
    std::vector<std::pair<int, int>> pins;
    bool heldHigh = false, heldLow = false;  // inside a hysteresis band with the output off
    for (const json& s : run.States()) {
        const json& c = s["Logic"]["Col3"];
        const std::pair<int, int> now{c["PinMax"], c["PinMin"]};
        const int t = Sensor(s, 5)["Termo"];
        if (pins.empty() || pins.back() != now) {
            pins.push_back(now);
            if (now.first) {
                EXPECT_GE(t, 305);
            }
            if (now.second) {
                EXPECT_LE(t, 195);
            }
        }
        if (Current(s, 5) && t > 300 && t < 305 && !now.first) heldHigh = true;
        if (Current(s, 5) && t < 200 && t > 195 && !now.second) heldLow = true;
        EXPECT_EQ(c["Work"], 1);
    }
    EXPECT_EQ(pins, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 0}}));
    EXPECT_TRUE(heldHigh && heldLow);

    ExpectMessageLog(run, {kRestartLine, kPortOpen});
    const auto cells = ExpectTermoLog(run);
    int lo = 1000, hi = 0;
    for (const auto& c : cells)
        if (const auto d5 = CellTenths(c[4])) lo = std::min(lo, *d5), hi = std::max(hi, *d5);
    EXPECT_EQ(lo, 190);
    EXPECT_EQ(hi, 310);
    ExpectRanThrough(run, controller);
}

}  // namespace
