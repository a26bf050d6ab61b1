// The main thread under a hung output device and a slow disk.
//
// The device's writes take 5 s each (the fake HID backend), every log line 2 s and every
// settings flush 2 s (the file-writing layer's stalled version). Measured on the main thread:
// the longest gap between two control ticks, and the longest stall, as the longest interval
// between two runs of a 1 ms watchdog timer.
//   program:      the Application as it runs, its output link, log writer and saver on their
//                 threads; a settings save asked for every 3 s, a temperature line every tick.
//   main_thread:  the same work done the old way, everything on the main thread.
//   watchdog:     the watchdog alone, the machine's own noise floor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "FakeHid.h"
#include "app/App.h"
#include "control/logic.h"
#include "core/Settings.h"
#include "log/LogWriter.h"
#include "support/FileFaults.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "usb/USB.h"

namespace {

constexpr int kDeviceWriteMs = 5000;
constexpr int kLogWriteMs = 2000;
constexpr int kSettingsSyncMs = 2000;
constexpr int kRunMs = 20000;

std::atomic<bool> slowDevice{true};

// A write that takes kDeviceWriteMs, cut short once the run is over.
void SlowWrite() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeviceWriteMs);
    while (slowDevice && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Slow(bool on) {
    slowDevice = on;
    file_faults::logWriteDelayMs = on ? kLogWriteMs : 0;
    file_faults::settingsSyncDelayMs = on ? kSettingsSyncMs : 0;
}

// The 1 ms watchdog and the tick times, both seen from the main thread's event loop.
struct Watch {
    QElapsedTimer clock;
    double lastBeat = -1;
    double maxStallMs = 0;
    int over5 = 0;  // intervals longer than 5 ms
    double lastTick = -1;
    double maxTickGapMs = 0;
    int ticks = 0;
    double Now() const { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }
    void Beat() {
        const double now = Now();
        if (lastBeat >= 0) {
            maxStallMs = std::max(maxStallMs, now - lastBeat);
            over5 += now - lastBeat > 5 ? 1 : 0;
        }
        lastBeat = now;
    }
    void Tick() {
        const double now = Now();
        if (lastTick >= 0) maxTickGapMs = std::max(maxTickGapMs, now - lastTick);
        lastTick = now;
        ++ticks;
    }
};

void Report(benchmark::State& state, const Watch& w) {
    state.counters["max_tick_gap_ms"] = w.maxTickGapMs;
    // The longest interval between two beats of the 1 ms watchdog, its period included.
    state.counters["max_stall_ms"] = w.maxStallMs;
    state.counters["stalls_over_5ms"] = w.over5;
    state.counters["ticks"] = w.ticks;
}

void BM_Program(benchmark::State& state) {
    for (auto _ : state) {
        TempDir dir;
        // A temperature line every tick and nothing else to the writer: its count of lines
        // taken marks each tick.
        WriteFileBytes(dir / "Setting.ini", "[Log]\r\nSavesSec = 1\r\nInfoFile = 0\r\nWarnFile = 0\r\nErrFile = 0\r\n");
        auto hid = std::make_unique<FakeHidBackend>();
        hid->Add(kOutputVendorId, kOutputProductId, 0x0100)->beforeWrite = SlowWrite;
        Slow(true);
        Watch w;
        {
            Application app(dir.path());
            app.UseHidBackend(std::move(hid));
            if (!app.Start()) {
                state.SkipWithError("start-up failed");
                return;
            }
            Plant& p = app.plant();
            uint64_t seen = p.logWriter->Accepted();
            w.clock.start();
            QTimer watchdog;
            watchdog.setTimerType(Qt::PreciseTimer);
            QObject::connect(&watchdog, &QTimer::timeout, [&] {
                w.Beat();
                const uint64_t now = p.logWriter->Accepted();
                if (now != seen) w.Tick();
                seen = now;
            });
            watchdog.start(1);
            QTimer saves;
            QObject::connect(&saves, &QTimer::timeout, [&] {
                ++p.Settings.d1_Limit;
                SaveSettings(p);
            });
            saves.start(3000);
            QTimer::singleShot(kRunMs, [&] {
                watchdog.stop();
                saves.stop();
                Slow(false);
                app.window()->close();
            });
            qApp->exec();
            app.Shutdown();
        }
        Report(state, w);
    }
}

void BM_MainThreadAlone(benchmark::State& state) {
    for (auto _ : state) {
        TempDir dir;
        Plant p;
        p.ProgramDir = dir.path();
        p.ProgVar.LogInfo_FileName = (dir / "Log" / "run.log").string();
        p.ProgVar.LogTermo_FileName = (dir / "Log" / "Termo_run.log").string();
        p.Settings.SavesSec = 1;
        FakeHidBackend hid;
        hid.Add(kOutputVendorId, kOutputProductId, 0x0100)->beforeWrite = SlowWrite;
        OutputLink link(hid);
        LogicState logic;
        Slow(true);
        Watch w;
        w.clock.start();
        QTimer tick, output, watchdog, saves;
        for (QTimer* t : {&tick, &output, &watchdog}) t->setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            w.Tick();
            ControlTick(p, logic);
        });
        QObject::connect(&output, &QTimer::timeout, [&] { OutputExchange(p, link); });
        QObject::connect(&watchdog, &QTimer::timeout, [&] { w.Beat(); });
        QObject::connect(&saves, &QTimer::timeout, [&] {
            ++p.Settings.d1_Limit;
            SaveSettings(p);
        });
        tick.start(kControlTickMs);
        output.start(kOutputExchangeMs);
        watchdog.start(1);
        saves.start(3000);
        QTimer::singleShot(kRunMs, [&] { qApp->quit(); });
        qApp->exec();
        Slow(false);
        Report(state, w);
    }
}

// The machine's own noise: the watchdog alone on an idle event loop.
void BM_WatchdogAlone(benchmark::State& state) {
    for (auto _ : state) {
        Watch w;
        w.clock.start();
        QTimer watchdog;
        watchdog.setTimerType(Qt::PreciseTimer);
        QObject::connect(&watchdog, &QTimer::timeout, [&] { w.Beat(); });
        watchdog.start(1);
        QTimer::singleShot(kRunMs / 2, [&] { qApp->quit(); });
        qApp->exec();
        Report(state, w);
    }
}

}  // namespace

BENCHMARK(BM_WatchdogAlone)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Program)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MainThreadAlone)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
