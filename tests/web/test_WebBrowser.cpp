// The page in a real browser, served by the real program under its supervisor on the bus
// simulator: at a phone's and a desktop's size, its values against the window's, the latched
// alarm, and the page when the program has stopped. Screenshots go to the build folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "Chromium.h"
#include "HttpClient.h"
#include "LoadClients.h"
#include "core/CrashSnapshot.h"
#include "core/Utf8Path.h"
#include "supervisor/ChildProcess.h"
#include "support/TempDir.h"
#include "ui/WinFunct.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Tests the web page end to end: the simulator, the supervisor with its controller, and a real
// browser or raw sockets as clients. PagePlant sets up a temporary folder, starts the simulator,
// completes the settings and then starts the supervisor, whose printed state lines are the
// reference for what the page should show. A test first waits until the sensors have been read,
// then looks at the page, the port, the process or the log file. Controller gives the process that
// the tests freeze, kill or measure, and End stops the program while the simulator and the browser
// go on.
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which makes the kernel pick a free one on bind;
    // getsockname reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A prefix test: the supervisor's output may hold other lines, and these must not reach the JSON
// parser.
bool IsState(const std::string& line) { return line.rfind("{\"ProgVar\"", 0) == 0; }

// The plant on the simulator, the program under its supervisor printing its state each tick.
class PagePlant {
public:
    PagePlant(const std::string& scenario, const std::string& webGroup) {
        // Copies run from the temporary folder, so the program's settings and its Log folder
        // belong to this plant alone and go away with it.
        fs::copy_file(STILLCTL_PATH, dir_ / "stillctl");
        fs::copy_file(SUPERVISOR_PATH, dir_ / "stillctl-supervisor");
        fs::create_directories(dir_ / "ports");
        sim_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            OWSIM_PATH, "--scenario", std::string(SCENARIO_DIR) + "/" + scenario, "--link",
            Utf8Path(dir_ / "ports" / "COM1"), "--settings", Utf8Path(dir_ / "Setting.ini"), "--speed", "10"});
        // The simulator's line starting with /dev/ is taken as the sign that it is ready. A
        // failure is just remembered here, and the tests assert SimulatorUp before anything else.
        simOk_ = sim_->WaitLine([](const std::string& l) { return l.rfind("/dev/", 0) == 0; }, 5s) >= 0;
        // The simulator has been given this path for its settings, so the group is added after it
        // has reported and before the supervisor starts. An empty group leaves the contents as
        // they are.
        WriteFileBytes(dir_ / "Setting.ini", ReadFileBytes(dir_ / "Setting.ini") + webGroup);
        sup_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            Utf8Path(dir_ / "stillctl-supervisor"), "--print-state", Utf8Path(dir_ / "stillctl")});
    }
    ~PagePlant() {
        // The supervisor is stopped and released before the simulator gets its signal, so the
        // program does not lose its bus while shutting down. After End the supervisor has already
        // been waited for and must not be signalled again.
        if (sup_ && !ended_) {
            ::kill(sup_->Pid(), SIGTERM);
            sup_->Wait(20s);
        }
        sup_.reset();
        if (sim_) ::kill(sim_->Pid(), SIGTERM);
    }
    bool SimulatorUp() const { return simOk_; }
    size_t StateLines() const { return sup_->LineCount(); }
    // The first state from line `from` on that satisfies pred.
    std::optional<ProgVarRec> WaitState(const std::function<bool(const ProgVarRec&)>& pred, std::chrono::milliseconds limit,
                                        size_t from = 0) {
        std::optional<ProgVarRec> found;
        // The index that WaitLine returns is not needed: found is filled exactly when a state
        // satisfies pred, and stays empty on a timeout.
        sup_->WaitLine([&](const std::string& l) {
            if (!IsState(l)) return false;
            ProgVarRec pv;
            ProgVarFromJson(json::parse(l)["ProgVar"], pv);
            if (!pred(pv)) return false;
            found = pv;
            return true;
        },
                       limit, from);
        return found;
    }
    // What the window's six temperature fields showed after each reported tick, oldest first.
    std::vector<std::array<std::string, 6>> WindowTexts() const {
        std::vector<std::array<std::string, 6>> out;
        // Kept across the loop on purpose: when TemperatureText gives nothing for a role, the
        // field goes on showing its earlier text. The result has one entry for each state line,
        // with role 1 at index 0.
        std::array<std::string, 6> shown;
        for (const std::string& l : sup_->Lines()) {
            if (!IsState(l)) continue;
            ProgVarRec pv;
            ProgVarFromJson(json::parse(l)["ProgVar"], pv);
            for (int role = 1; role <= 6; ++role) {
                std::string t;
                if (TemperatureText(pv, role, t)) shown[static_cast<size_t>(role - 1)] = t;
            }
            out.push_back(shown);
        }
        return out;
    }
    void End() {
        // Tells the destructor that the supervisor has been stopped. sup_ itself is kept, so its
        // lines can still be read.
        ended_ = true;
        ::kill(sup_->Pid(), SIGTERM);
        sup_->Wait(20s);
    }
    const fs::path& Dir() const { return dir_.path(); }
    pid_t Controller() const {
        const auto c = ChildrenOf(sup_->Pid());
        // -1 unless there is exactly one child, for example between a crash and the restart. Check
        // for a positive value before passing it to kill, where -1 would address every process the
        // user may signal.
        return c.size() == 1 ? c.front() : -1;
    }
    size_t States() const {
        size_t n = 0;
        for (const std::string& l : sup_->Lines()) n += IsState(l) ? 1 : 0;
        return n;
    }

private:
    // Declared first and therefore destroyed last, after the processes that use the folder.
    TempDir dir_;
    std::unique_ptr<ChildProcess> sim_, sup_;
    bool simOk_ = false;
    bool ended_ = false;
};

// Resident memory of a process, kB.
long RssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    // The line looks like "VmRSS:   12345 kB"; the label is 6 characters long, and stol skips the
    // blanks and stops before the unit.
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    // Reached when the process is gone or its status has no such line.
    return -1;
}

bool AllCurrent(const ProgVarRec& pv) {
    // The size is checked first, since an empty sensor list would pass the loop below as if it
    // were current.
    if (pv.Sensors.PortID == 0 || pv.Sensors.Sensor.size() < 6) return false;
    for (const SensorParam& s : pv.Sensors.Sensor)
        if (s.UpdateCount <= 0) return false;
    return true;
}

// The page's texts by element id, once its stream has spoken.
std::map<std::string, std::string> PageTexts(webtest::DevTools& b) {
    // The page turns the map into one string, which comes back by value and is parsed here.
    // textContent also covers hidden elements and the text of nested ones.
    const auto v = b.Eval(
        "JSON.stringify(Object.fromEntries([...document.querySelectorAll('[id]')].map(e => [e.id, e.textContent])))");
    std::map<std::string, std::string> out;
    // Without an answer the map stays empty, and a later at() throws, which fails the test.
    if (v && v->is_string()) out = json::parse(v->get<std::string>()).get<std::map<std::string, std::string>>();
    return out;
}

// While the element does not exist yet the script throws, which WaitTrue treats as not yet true.
constexpr const char* kOnline = "document.getElementById('link').textContent === 'На связи'";

TEST(WebPageInABrowser, ShowsTheWindowsValuesAtPhoneAndDesktopSizeTheLatchedAlarmAndTheLostProgram) {
    const uint16_t port = FreePort();
    PagePlant plant("condenser-failure.txt",
                    "[Web]\r\nEnabled = 1\r\nListen = 127.0.0.1\r\nPort = " + std::to_string(port) + "\r\n");
    ASSERT_TRUE(plant.SimulatorUp());
    // Before this the window's fields may still be empty, and there would be nothing to compare
    // the page with.
    ASSERT_TRUE(plant.WaitState(AllCurrent, 20s)) << "the program never read all six sensors";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const fs::path shots = SHOT_DIR;
    TempDir profile;

    struct Size {
        const char* name;
        int width, height;
    };
    for (const Size& s : {Size{"phone", 360, 740}, Size{"desktop", 1280, 900}}) {
        SCOPED_TRACE(s.name);
        // A profile folder for each browser keeps them from sharing stored state or a profile
        // lock.
        webtest::DevTools browser(profile.path() / s.name, s.width, s.height);
        const size_t before = plant.WindowTexts().size();
        ASSERT_TRUE(browser.Open(url));
        ASSERT_TRUE(browser.WaitTrue(kOnline, 10s));
        const auto page = PageTexts(browser);
        // Read after the page's texts, so that the tick the page was showing is already among the
        // lines, perhaps followed by a newer one.
        const auto shown = plant.WindowTexts();
        ASSERT_GE(shown.size(), before);
        // What the page shows is what the window showed within the two ticks before.
        for (int role = 1; role <= 6; ++role) {
            std::set<std::string> window;
            // Takes the last three entries: with 12 states these are indexes 9, 10 and 11, and
            // with fewer than three it starts at 0. A single entry would fail whenever a tick
            // falls between the two readings.
            for (size_t i = shown.size() >= 3 ? shown.size() - 3 : 0; i < shown.size(); ++i)
                window.insert(shown[i][static_cast<size_t>(role - 1)]);
            // A missing element reads as empty text, so the failure names the role instead of
            // throwing.
            const std::string text = page.count("t" + std::to_string(role)) ? page.at("t" + std::to_string(role)) : "";
            EXPECT_TRUE(window.count(text)) << "role " << role << ": the page shows " << text << ", the window "
                                            << *window.rbegin();
        }
        EXPECT_EQ(page.at("col1-state"), "остановлена");
        // Eval gives an optional, so a missing answer compares unequal to the JSON value and fails
        // the check as well.
        EXPECT_EQ(browser.Eval("document.getElementById('alarm').hidden"), json(true));
        EXPECT_TRUE(browser.Screenshot(shots / (std::string("web-") + s.name + ".png")));
    }

    // The condenser passes its limit: the alarm latches, and the page says so at once.
    {
        webtest::DevTools browser(profile.path() / "alarm", 360, 740);
        // The page is opened before the wait for the alarm, so that the change can reach a page
        // that is already showing.
        ASSERT_TRUE(browser.Open(url));
        ASSERT_TRUE(browser.WaitTrue(kOnline, 10s));
        // Searches from the first line of output, so it also succeeds at once if the alarm came
        // while the browser was starting.
        ASSERT_TRUE(plant.WaitState([](const ProgVarRec& pv) { return pv.Logic.Alarm == 1; }, 40s));
        EXPECT_TRUE(browser.WaitTrue("!document.getElementById('alarm').hidden", 2s)) << "the alarm is hidden";
        const auto page = PageTexts(browser);
        EXPECT_NE(page.at("alarm").find("АВАРИЯ!"), std::string::npos);
        EXPECT_EQ(browser.Eval("document.body.classList.contains('alarmed')"), json(true));
        // Text that follows the alarm is polled for up to 2 seconds instead of read once, as it
        // need not arrive together with the banner.
        EXPECT_TRUE(browser.WaitTrue("document.getElementById('col1-state').textContent === 'заблокирована'", 2s));
        EXPECT_TRUE(browser.WaitTrue("document.getElementById('log').textContent.includes('Превышение порога датчика 2')", 2s))
            << "the log line of the alarm";
        // The previous check accepts the text anywhere in the log; this one wants it in an entry
        // marked with level 1.
        EXPECT_TRUE(browser.WaitTrue(
            "[...document.querySelectorAll('#log li[data-level=\"1\"]')]"
            ".some(li => li.textContent.includes('Превышение порога датчика 2'))",
            2s))
            << "the alarm's line is not shown as a warning";
        EXPECT_EQ(browser.Eval("document.querySelectorAll('#log li').length <= 50"), json(true));
        // The graph's curves in the settings' colours (Color3 .. Color8, 0x00BBGGRR).
        EXPECT_EQ(browser.Eval("[...document.querySelectorAll('#legend i')].map(i => getComputedStyle(i).backgroundColor)"),
                  json({"rgb(210, 0, 105)", "rgb(255, 0, 0)", "rgb(0, 128, 64)", "rgb(0, 128, 255)", "rgb(0, 128, 192)",
                        "rgb(18, 224, 18)"}));
        EXPECT_TRUE(browser.Screenshot(shots / "web-phone-alarm.png"));
    }

    // A page that stays open sees the program end: greyed and saying so.
    webtest::DevTools browser(profile.path() / "live", 360, 740);
    ASSERT_TRUE(browser.Open(url));
    ASSERT_TRUE(browser.WaitTrue(kOnline, 10s));
    EXPECT_EQ(browser.Eval("document.body.classList.contains('offline')"), json(false));
    // A program that stops answering with its connections still open (frozen) is shown as lost,
    // and as back once it goes on.
    const pid_t controller = plant.Controller();
    // Guards the signals below: Controller may give -1, and kill would then reach far more than
    // the program.
    ASSERT_GT(controller, 0);
    ::kill(controller, SIGSTOP);
    // SIGSTOP leaves the sockets open, so no closed connection tells the page; it has to notice
    // the silence itself. Hence a longer limit than for the program's end.
    EXPECT_TRUE(browser.WaitTrue("document.body.classList.contains('offline')", 6s)) << "a frozen program looks alive";
    ::kill(controller, SIGCONT);
    EXPECT_TRUE(browser.WaitTrue(kOnline, 6s)) << "the page did not come back";
    // End returns after the wait for the supervisor, so the 5 seconds below are the page's own
    // time to notice.
    plant.End();
    EXPECT_TRUE(browser.WaitTrue("document.body.classList.contains('offline')", 5s)) << "the page still looks alive";
    EXPECT_EQ(browser.Eval("document.getElementById('link').textContent"), json("Нет связи с программой"));
    EXPECT_EQ(browser.Eval("getComputedStyle(document.getElementById('t3')).opacity"), json("0.45"));
    EXPECT_TRUE(browser.Screenshot(shots / "web-phone-disconnected.png"));
}

TEST(WebPageInABrowser, NothingListensUnlessTheGroupSwitchesThePageOn) {
    // Two ways of being off: no group in the settings at all, and a group that names a port but
    // has Enabled = 0.
    for (const bool withGroup : {false, true}) {
        SCOPED_TRACE(withGroup ? "Enabled = 0" : "no group");
        const uint16_t port = FreePort();
        PagePlant plant("condenser-failure.txt",
                        withGroup ? "[Web]\r\nEnabled = 0\r\nPort = " + std::to_string(port) + "\r\n" : std::string());
        ASSERT_TRUE(plant.SimulatorUp());
        // A program that has read its sensors is up and running, so a refused connection below is
        // not merely one made too early.
        ASSERT_TRUE(plant.WaitState(AllCurrent, 20s));
        EXPECT_FALSE(webtest::Conn(port).Ok()) << "something listens on " << port;
    }
}

// The output cadence under this load is measured by bench/web (BM_OutputCadence); this case
// shows that the real program lives through it: every tick reported, no restart, the memory
// bounded, the page still served.
TEST(WebPageUnderLoad, FiftyStreamClientsAndTwoHundredRequestsASecondForAMinuteLeaveTheProgramAsItWas) {
    const uint16_t port = FreePort();
    PagePlant plant("rectification-calm.txt", "[Web]\r\nEnabled = 1\r\nPort = " + std::to_string(port) + "\r\n");
    ASSERT_TRUE(plant.SimulatorUp());
    ASSERT_TRUE(plant.WaitState(AllCurrent, 20s));
    const pid_t controller = plant.Controller();
    ASSERT_GT(controller, 0);
    // The baseline for the tick count; States counts state lines from the start of the program.
    const size_t statesBefore = plant.States();
    long rssBefore = 0, rssPeak = 0;
    {
        webtest::Load load(port, 50, 200);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5s);  // the streams opened, the memory settled
        rssBefore = RssKb(controller);
        // The minute runs from the start of the load, so the first 5 seconds count towards it, and
        // the peak is sampled about once a second after them.
        while (std::chrono::steady_clock::now() - start < 60s) {
            std::this_thread::sleep_for(1s);
            rssPeak = std::max(rssPeak, RssKb(controller));
        }
        // Joins the clients before the counters are read, so that the sums below belong together.
        load.Stop();
        const uint64_t asked = load.Answered() + load.TurnedAway() + load.Failed();
        std::printf("load: %llu answered, %llu turned away (503), %llu failed; controller %ld kB, peak %ld kB\n",
                    static_cast<unsigned long long>(load.Answered()), static_cast<unsigned long long>(load.TurnedAway()),
                    static_cast<unsigned long long>(load.Failed()), rssBefore, rssPeak);
        // 60 * 150 is 9000, three quarters of the 12000 requests that 200 a second would make in a
        // minute.
        EXPECT_GT(load.Answered(), 60u * 150) << "requests answered in the minute";
        // About one in a hundred may fail: of 12000 asked, up to 120. The added 1 lets zero
        // failures pass even when fewer than 100 were asked.
        EXPECT_LT(load.Failed(), asked / 100 + 1) << "requests with no answer or a wrong one";
        EXPECT_GT(load.StreamBytes(), 0u);
    }
    const size_t ticks = plant.States() - statesBefore;
    // At one tick a second a minute gives about 60, so two may be missing at the edges of the
    // measurement.
    EXPECT_GE(ticks, 58u) << "control ticks reported in the minute";
    // The supervisor starts a new process after a crash, so an unchanged id shows that the same
    // one lived through the load.
    EXPECT_EQ(plant.Controller(), controller) << "the program was restarted";
    EXPECT_LT(rssPeak - rssBefore, 32 * 1024) << "kB grown under load";
    // Served as before, from the first request after the load.
    EXPECT_EQ(webtest::Request(port, "GET", "/api/state").status, 200);
    // A new event stream must be accepted too, once the load's own streams have gone.
    webtest::Conn stream(port);
    stream.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(stream.ReadUntil("event: state", 5s));
}

}  // namespace

// The run's message log file, once a line containing `text` has reached it at least `times` times.
std::string MessageLogWith(const fs::path& dir, const std::string& text, int times, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string bytes;
    do {
        // With an error code, a Log folder that does not exist yet gives an empty round instead of
        // an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "Log", ec)) {
            // Files starting with Termo_ lie in the same folder but are not the message log.
            if (e.path().extension() != ".log" || e.path().filename().string().rfind("Termo_", 0) == 0) continue;
            bytes = ReadFileBytes(e.path());
            int n = 0;
            // Occurrences are counted within one file, so both runs must have written to the same
            // file for a count of 2.
            for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
            if (n >= times) return bytes;
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    // On a timeout this is the file read last, or nothing, so callers must search it again; the
    // tests print it in their failure messages.
    return bytes;
}

TEST(WebPageStart, ItsLinesReachTheMessageLogFileAtStartAndAfterTheRestartLine) {
    const uint16_t port = FreePort();
    // Every network without a password: the warning as well as the address.
    PagePlant plant("demo-heating.txt",
                    "[Web]\r\nEnabled = 1\r\nListen = 0.0.0.0\r\nPort = " + std::to_string(port) + "\r\n");
    ASSERT_TRUE(plant.SimulatorUp());
    ASSERT_TRUE(plant.WaitState(AllCurrent, 20s));
    const std::string address = "Веб-страница установки: http://0.0.0.0:" + std::to_string(port) + "/";
    const std::string restart = "Программа была перезапущена. Подробности ошибки; ";

    std::string log = MessageLogWith(plant.Dir(), address, 1, 10s);
    // Repeats the search because the wait also returns when its time is up.
    ASSERT_NE(log.find(address), std::string::npos) << "the page's address is not in the message log file:\n"
                                                    << log;
    EXPECT_NE(log.find("без пароля"), std::string::npos) << "the open-network warning is not in the file:\n"
                                                         << log;

    const pid_t first = plant.Controller();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    // Asks for the address twice: the first run's line is still in the file, and the second can
    // only come from the restarted program.
    log = MessageLogWith(plant.Dir(), address, 2, 20s);
    // Searches for the second occurrence from just after the start of the first. If there is none
    // at all, npos + 1 wraps to 0 and the search again finds nothing.
    const size_t again = log.find(address, log.find(address) + 1);
    ASSERT_NE(again, std::string::npos) << "after the restart the address is not in the file:\n"
                                        << log;
    const size_t restarted = log.find(restart);
    ASSERT_NE(restarted, std::string::npos) << log;
    // Both are offsets into the same text, so a smaller one means written earlier: the restart
    // line has to stand before the second address.
    EXPECT_LT(restarted, again) << "the restart line is not the first of the restarted run:\n"
                                << log;
}
