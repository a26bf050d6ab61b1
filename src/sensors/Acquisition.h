// The acquisition thread: owns the 1-Wire bus port, polls the sensors, and hands its table to
// the main thread through SensorExchange.
//
// Main-thread use:
//   auto ex = std::make_shared<SensorExchange>();
//   FillExchangeForStart(plant, *ex);
//   AcquisitionThread acq;
//   if (!acq.Start(ex, plant.poster, plant.QuitRequested, plant.ProgramDir)) ...fatal...
//   ... on each sensor-data event: MergeSensorData(plant, *ex);
//   ... shut-down: plant.QuitRequested = true; acq.Stop(std::chrono::milliseconds(1000));
//
// The bus work of the thread (polls, searches, port opens) runs outside the exchange lock; the
// lock is taken only to read requests and to publish results, so no main-thread call waits on
// it for more than the time of copying a table.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "onewire/OWire_Module.h"
#include "sensors/Sensor.h"

class EventPoster;

// Pause between cycles: QuitRequested is tested before each step.
inline constexpr int kPauseSteps = 18;
inline constexpr int kPauseStepMs = 50;
// Limits of the consecutive-failure counters (simultaneous polling; divided by n, rounded up,
// in sequential polling, n being the table size capped at kSequentialMaxN).
inline constexpr uint16_t kCountErrLimit = 8;
inline constexpr uint16_t kCount85Limit = 60;
inline constexpr int kSequentialMaxN = 6;

// A bus search is carried out a pass (one device) at a time between the polls, so that readings
// go on while it lasts, whatever comes with it. Its passes fill the time the cycle leaves: the
// 900 ms pause the conversions need anyway, and a small share on top of the cycle
// (kSearchStretchPercent of a cycle's length, saved up while a pass does not fit), so that the
// role sensors are polled at close to their usual cadence and a failing one is flagged nearly
// as soon as without a search. A hand-over runs passes only while they fit in kHandOverSearchMs
// of that time (a small bus is searched there whole).
inline constexpr uint32_t kPauseMs = kPauseSteps * kPauseStepMs;
inline constexpr uint32_t kHandOverSearchMs = 300;
inline constexpr int kSearchStretchPercent = 10;
// The most search time saved up beyond the pause: one cycle never grows by more (unless a
// single pass is longer, which then runs when its overflow has been saved up).
inline constexpr int32_t kSearchCreditMaxMs = 1000;
// With the sensors window open every temperature sensor is polled, but the role sensors come
// first, every cycle; the others (no role) share what is left of kOtherPollMs of bus time per
// cycle, in turn, at least one per cycle. In sequential polling each round of the role sensors
// takes one of the others along. So a large table slows neither the role sensors nor a search.
inline constexpr uint32_t kOtherPollMs = 250;
// A configured port that failed to open, or whose device was lost, is tried again every this
// many cycles (a few seconds).
inline constexpr int kReopenEveryCycles = 3;

// SensorWork.Flags.
enum : uint8_t { WorkPortOpened = 0x01 };  // no conversions to read yet: skip one read phase

// The thread's own working record: the four fields of SensorsRec, then its copy of the port,
// polling mode and poll-all flag.
struct SensorWork : SensorsRec {
    uint8_t NumPort = 0;
    uint8_t Serial = 0;
    uint8_t PollAll = 0;
};

// What the thread shares with its owner, held by both through shared_ptr so that a thread left
// behind at exit never touches freed memory. Once the owner releases it, the thread sees a
// quit request and posts nothing more.
class AcquisitionLink {
public:
    AcquisitionLink(std::shared_ptr<SensorExchange> ex, EventPoster* poster, const std::atomic<bool>* quit);

    SensorExchange& Exchange() { return *exchange_; }
    // The owner's QuitRequested, or a stop or release by the owner.
    bool QuitRequested() const;
    void PostLog(const std::string& text, int level);
    void PostSensorData();

    // Owner: ask the thread to end (in addition to the owner's own flag).
    void RequestStop() { stop_.store(true); }
    // Owner: forget the poster and the quit flag; the thread keeps only this record.
    void Release();

    // Thread: called once as it ends. Owner: waits for it.
    void MarkEnded();
    bool WaitEnded(std::chrono::milliseconds wait);

private:
    std::shared_ptr<SensorExchange> exchange_;
    std::atomic<bool> stop_{false};
    mutable std::mutex gate_;  // guards poster_ and quit_ against Release
    EventPoster* poster_;
    const std::atomic<bool>* quit_;
    std::mutex endM_;
    std::condition_variable endCv_;
    bool ended_ = false;
};

// Everything the thread body works on. Tests build one and drive the steps on their own thread.
struct Acquisition {
    // opener and programDir go to the bus link (empty opener: the platform backend).
    explicit Acquisition(SerialOpener opener = {}, std::filesystem::path programDir = {})
        : OWire(std::move(opener), std::move(programDir)) {}

    std::shared_ptr<AcquisitionLink> Link;
    // The bus: the thread opens the configured port on its slot OW_BUS_SLOT.
    OWireLink OWire;
    SensorWork Work;
    // One pause step; real sleep unless a test passes its own.
    std::function<void(int ms)> Sleep;
    // The bus search under way, if any, and what its last pass cost (0: none yet on this port).
    std::optional<OW_DeviceSearch> Search;
    // A search asked while the configured port is closed between its retries: it starts when
    // the port opens.
    bool SearchWaiting = false;
    // The search under way is the one retry of a search that ended on a bus error.
    bool SearchRetried = false;
    uint32_t LastPassMs = 0;
    uint64_t CycleStartMs = 0;   // the port's clock when this cycle's poll began
    uint32_t CyclePollMs = 0;    // this cycle's bus time without its search passes
    uint32_t CycleSearchMs = 0;  // this cycle's search passes
    uint32_t CycleSleptMs = 0;   // this cycle's pause steps slept so far
    int32_t SearchCreditMs = 0;  // search time saved up beyond the pause (see above)
    // The sensors without a role polled in turn while the sensors window is open: the table
    // index where the next turn starts, and those whose conversion the last cycle started.
    size_t OtherNext = 0;
    std::vector<int64_t> OthersStarted;
    // The configured port is closed after a failure: cycles until the next try, and whether it
    // was lost (rather than never opened), which decides the message when it answers again.
    int ReopenCountdown = 0;
    bool PortWasLost = false;
    // The device the configured port name led to when it last opened: a retry goes only there,
    // not to whatever the name falls back to once its ports/COMn link is gone. A port open on
    // the name's fallback device moves to its link as soon as one appears.
    std::string OpenedDevice;
    // The port was (re)opened since the last published table: the next hand-over says so.
    bool PortReopened = false;
    bool OpenedOnFallback = false;
};

// The limits in force for the thread's table and polling mode.
struct PollLimits {
    uint16_t CountErr;
    uint16_t Count85;
};
PollLimits LimitsFor(const SensorWork& w);

// Thread steps, in the order of the body.
// 1. Takes the port, mode and table from the exchange (PollAll starts at 0).
void TakeStartTable(Acquisition& a);
// Closes the bus slot and opens COM<NumPort> on it (none for 0); resets the per-port state of
// every sensor. Reports "Не удалось открыть порт COM<n>" when the open fails.
void OpenBusPort(Acquisition& a);
// Read phase (skipped once after an open), then conversion phase, when the port is open.
void PollOnce(Acquisition& a);
// A search request: starts a search on the open port; with the configured port closed between
// its retries the search waits for it ("Поиск датчиков начнётся..."); with no port chosen it
// ends at once, having found nothing: the result to hand over.
std::optional<std::vector<int64_t>> StartSearch(Acquisition& a);
// A search that has ended: its count message and the list to hand over. One that ended on a
// bus error says so ("Поиск прерван ошибкой обмена: найдено N"), hands nothing over (a partial
// list would mark present sensors missing) and is started again once.
std::optional<std::vector<int64_t>> FinishSearch(Acquisition& a);
// The whole search at once (passes until it ends), then FinishSearch: for tools and tests.
// Nothing when a quit cut it short.
std::optional<std::vector<int64_t>> SearchSensors(Acquisition& a);
// Passes of the search under way while (time spent here + the last pass's cost) fits in
// budgetMs; at least one when atLeastOne. Stops at a quit (the search is dropped) or at a lost
// port. Returns the time spent, in the port's milliseconds (also added to CycleSearchMs).
uint32_t RunSearchPasses(Acquisition& a, uint32_t budgetMs, bool atLeastOne);
// Search time this cycle may still take: the pause and the saved-up share, less what its
// passes and its pause steps used.
uint32_t SearchAllowanceMs(const Acquisition& a);
// A port whose device hung up or vanished is closed and reported once; the thread then tries
// it again every kReopenEveryCycles cycles. True when the port was found lost now.
bool CheckPortLost(Acquisition& a);
// Start of a cycle: a configured port that is closed after a failure is tried again when due
// (on its ports/COMn link when one has appeared meanwhile, never on the fallback device once a
// link had led elsewhere); a port open on the fallback device moves to its link once that
// appears. Each open says which device the name led to: "Порт COM1 открыт (/dev/ttyUSB0)".
void RetryBusPort(Acquisition& a);
// Carries out the requests and publishes the table (or a search result), then posts the
// sensor-data event.
void HandOver(Acquisition& a);
// One cycle without its pause: poll, hand over, then clear SensorUpdated in the thread's table.
void RunCycle(Acquisition& a);
// The pause after a cycle: false when a quit was seen (the port is closed then).
bool PauseBetweenCycles(Acquisition& a);
// The whole body: start, then cycles until a quit.
void AcquisitionRun(Acquisition& a);

// Owner side of the thread. Not copyable; the destructor stops it like Stop(kStopWait).
class AcquisitionThread {
public:
    static constexpr std::chrono::milliseconds kStopWait{1000};

    AcquisitionThread() = default;
    ~AcquisitionThread();
    AcquisitionThread(const AcquisitionThread&) = delete;
    AcquisitionThread& operator=(const AcquisitionThread&) = delete;

    // Starts the thread on the exchange (which FillExchangeForStart has filled), with a bus
    // link of its own: sleeping waits, ports from opener (empty: the platform backend) and
    // COM names mapped through programDir. quit must stay valid until Stop returns. False when
    // the thread cannot be created, is running, or a thread that Stop left behind still holds
    // the bus.
    bool Start(std::shared_ptr<SensorExchange> ex, EventPoster* poster, const std::atomic<bool>& quit,
               const std::filesystem::path& programDir, SerialOpener opener = {});
    // Asks the thread to end and waits at most wait. True when it ended and was joined; false
    // when it is still inside a bus operation: it is then left to finish on its own, holding
    // only the exchange and its own bus link, and never posts again. Never blocks longer than
    // wait.
    bool Stop(std::chrono::milliseconds wait = kStopWait);
    bool Running() const { return thread_.joinable(); }
    // The record shared with the running thread (empty when none): lets a test wait for a
    // thread that Stop had to leave behind.
    std::shared_ptr<AcquisitionLink> Link() const { return link_; }

private:
    std::shared_ptr<AcquisitionLink> link_;
    std::weak_ptr<AcquisitionLink> leftBehind_;
    std::thread thread_;
};
