// The acquisition thread body and its owner.
#include "sensors/Acquisition.h"

#include <algorithm>
#include <system_error>

#include "core/EventPoster.h"
#include "log/Log.h"
#include "onewire/OWire_Module.h"

// ---- AcquisitionLink ------------------------------------------------------------------------

AcquisitionLink::AcquisitionLink(std::shared_ptr<SensorExchange> ex, EventPoster* poster,
                                 const std::atomic<bool>* quit)
    : exchange_(std::move(ex)), poster_(poster), quit_(quit) {}

bool AcquisitionLink::QuitRequested() const {
    if (stop_.load()) return true;
    std::lock_guard<std::mutex> lk(gate_);
    return quit_ && quit_->load();
}

void AcquisitionLink::PostLog(const std::string& text, int level) {
    std::lock_guard<std::mutex> lk(gate_);
    if (poster_) PostLogMessage(poster_, text, level);
}

void AcquisitionLink::PostSensorData() {
    std::lock_guard<std::mutex> lk(gate_);
    if (poster_) poster_->PostSensorData();
}

void AcquisitionLink::Release() {
    stop_.store(true);
    std::lock_guard<std::mutex> lk(gate_);
    poster_ = nullptr;
    quit_ = nullptr;
}

void AcquisitionLink::MarkEnded() {
    std::lock_guard<std::mutex> lk(endM_);
    ended_ = true;
    endCv_.notify_all();
}

bool AcquisitionLink::WaitEnded(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lk(endM_);
    return endCv_.wait_for(lk, wait, [this] { return ended_; });
}

// ---- Polling --------------------------------------------------------------------------------

namespace {

constexpr uint8_t kPortStateBits = SensorPollFail | SensorError | SensorUpdated | SensorConverting;

bool Eligible(const SensorParam& s, uint8_t pollAll) {
    return IsTermoFamily(s.SN.Type) && (pollAll || s.Use > 0);
}

void Clear(uint8_t& flag, uint8_t bits) { flag = static_cast<uint8_t>(flag & ~bits); }

uint16_t DivideUp(uint16_t limit, int n) { return static_cast<uint16_t>((limit + n - 1) / n); }

void ConversionPhase(Acquisition& a, bool simultaneous) {
    SensorWork& w = a.Work;
    const int count = static_cast<int>(w.Sensor.size());
    if (w.CurrentSensor >= count || w.CurrentSensor < 0) w.CurrentSensor = 0;
    int i = 0;
    while (i < count) {
        SensorParam& s = w.Sensor[i];
        if ((simultaneous || i >= w.CurrentSensor) && Eligible(s, w.PollAll)) {
            Clear(s.Flag, SensorPollFail);
            if (StartConversion(a.OWire, s.SN, OW_BUS_SLOT)) s.Flag |= SensorConverting;
            else s.Flag |= SensorPollFail;
            if (!simultaneous) break;  // CurrentSensor names the sensor just started
        }
        ++i;
        if (a.Link->QuitRequested()) break;
    }
    w.CurrentSensor = i;
}

void ReadPhase(Acquisition& a, bool simultaneous) {
    SensorWork& w = a.Work;
    const PollLimits lim = LimitsFor(w);
    for (size_t i = 0; i < w.Sensor.size(); ++i) {
        SensorParam& s = w.Sensor[i];
        if ((simultaneous || static_cast<int>(i) == w.CurrentSensor) && Eligible(s, w.PollAll)) {
            if (!(s.Flag & SensorPollFail) && (s.Flag & SensorConverting)) {
                const SensorReading r = ReadSensor(a.OWire, s.SN, OW_BUS_SLOT);
                switch (r.Outcome) {
                case ReadOutcome::Value:
                    s.Termo = r.Termo;
                    s.CountErr = 0;
                    s.Count85Err = 0;
                    // It answered by its code: it is on the bus, whatever an earlier search
                    // (on another port, say) concluded.
                    Clear(s.Flag, SensorError | SensorNotFound);
                    s.Flag |= SensorUpdated;
                    break;
                case ReadOutcome::PowerOn:  // the reset value: not a temperature
                    if (s.Count85Err > lim.Count85) s.Flag |= SensorError;
                    else ++s.Count85Err;
                    break;
                case ReadOutcome::Failure:
                    s.Flag |= SensorPollFail;
                    break;
                }
            }
            if (s.Flag & SensorPollFail) {
                if (s.CountErr > lim.CountErr) s.Flag |= SensorError;
                else ++s.CountErr;
            }
            if (!simultaneous) {
                ++w.CurrentSensor;
                return;
            }
            Clear(s.Flag, SensorConverting);
        }
        if (a.Link->QuitRequested()) return;
    }
}

// ReqTable: the roles of the new table; sensors it no longer lists leave the thread's table.
// New IDs are not added here: additions come only from a search.
void TakeTable(SensorWork& w, const std::vector<SensorParam>& table) {
    std::erase_if(w.Sensor, [&](SensorParam& s) {
        auto it = std::find_if(table.begin(), table.end(), [&](const SensorParam& t) { return t.ID == s.ID; });
        if (it == table.end()) return true;
        s.Use = it->Use;
        return false;
    });
    if (w.CurrentSensor > static_cast<int>(w.Sensor.size())) w.CurrentSensor = 0;
}

// With the exchange locked: merges a finished search into the thread's table and, when that
// changed anything, puts the result in the exchange list in place of the readings.
bool PublishSearchResult(SensorWork& w, SensorExchange& ex, const std::vector<int64_t>& found) {
    if (!MergeSearchResult(w.Sensor, found)) return false;
    ex.Sensor.clear();
    for (int64_t id : found) {
        SensorParam e;
        e.ID = id;
        ex.Sensor.push_back(e);
    }
    ex.Flags |= SearchReady;
    Clear(ex.Flags, DataReady);  // the list no longer holds readings
    return true;
}

}  // namespace

PollLimits LimitsFor(const SensorWork& w) {
    if (w.Serial == 0 || w.Sensor.empty()) return {kCountErrLimit, kCount85Limit};
    const int n = std::min(static_cast<int>(w.Sensor.size()), kSequentialMaxN);
    return {DivideUp(kCountErrLimit, n), DivideUp(kCount85Limit, n)};
}

void TakeStartTable(Acquisition& a) {
    SensorExchange& ex = a.Link->Exchange();
    std::lock_guard<std::mutex> lk(ex.Mutex);
    a.Work.NumPort = ex.NumPort;
    a.Work.Serial = ex.Serial;
    a.Work.Sensor = ex.Sensor;
    a.Work.PollAll = 0;
}

namespace {

std::string PortName(const SensorWork& w) { return "COM" + std::to_string(w.NumPort); }

// The bus part of an open: true when the configured port is open now.
bool OpenPortQuietly(Acquisition& a) {
    SensorWork& w = a.Work;
    OW_Close(a.OWire, OW_BUS_SLOT);
    w.PortID = 0;
    // A search belongs to the port it started on.
    a.Search.reset();
    if (w.NumPort != 0) w.PortID = OW_Open(a.OWire, PortName(w), OW_BUS_SLOT);
    if (w.PortID != 0) a.OpenedDevice = SerialDevicePath(PortName(w), a.OWire.ProgramDir());
    w.Flags |= WorkPortOpened;
    w.CurrentSensor = 0;
    for (SensorParam& s : w.Sensor) {
        Clear(s.Flag, kPortStateBits);
        s.CountErr = 0;
        s.Count85Err = 0;
        s.CountNoUpdate = 0;
    }
    a.ReopenCountdown = kReopenEveryCycles;
    return w.PortID != 0;
}

}  // namespace

void OpenBusPort(Acquisition& a) {
    a.PortWasLost = false;
    a.OpenedDevice.clear();
    if (!OpenPortQuietly(a) && a.Work.NumPort != 0)
        a.Link->PostLog("Не удалось открыть порт " + PortName(a.Work), LogErr);
}

bool CheckPortLost(Acquisition& a) {
    SensorWork& w = a.Work;
    if (w.PortID == 0 || !OW_PortLost(a.OWire, OW_BUS_SLOT)) return false;
    OW_Close(a.OWire, OW_BUS_SLOT);
    w.PortID = 0;
    a.Search.reset();  // its passes so far say nothing about the bus
    a.PortWasLost = true;
    a.ReopenCountdown = kReopenEveryCycles;
    a.Link->PostLog("Потеряна связь с портом " + PortName(w), LogErr);
    return true;
}

void RetryBusPort(Acquisition& a) {
    SensorWork& w = a.Work;
    if (w.PortID != 0 || w.NumPort == 0) return;
    if (--a.ReopenCountdown > 0) return;
    if (!a.OpenedDevice.empty() && SerialDevicePath(PortName(w), a.OWire.ProgramDir()) != a.OpenedDevice) {
        a.ReopenCountdown = kReopenEveryCycles;  // its link is gone: the adapter is not back
        return;
    }
    if (!OpenPortQuietly(a)) return;  // still not there: said once already
    a.Link->PostLog(a.PortWasLost ? "Связь с портом " + PortName(w) + " восстановлена" : "Порт " + PortName(w) + " открыт",
                    LogInfo);
    a.PortWasLost = false;
}

void PollOnce(Acquisition& a) {
    SensorWork& w = a.Work;
    if (w.PortID == 0) return;
    const bool simultaneous = w.Serial == 0;
    if (w.Flags & WorkPortOpened) Clear(w.Flags, WorkPortOpened);
    else ReadPhase(a, simultaneous);
    if (!a.Link->QuitRequested()) ConversionPhase(a, simultaneous);
}

std::optional<std::vector<int64_t>> SearchSensors(Acquisition& a) {
    if (!a.Search) a.Search.emplace();
    while (a.Search && !a.Search->Done()) RunSearchPasses(a, UINT32_MAX, true);
    if (!a.Search) return std::nullopt;
    std::vector<int64_t> found = a.Search->Found();
    a.Search.reset();
    a.Link->PostLog(SearchCountMessage(found.size()), LogInfo);
    return found;
}

uint32_t RunSearchPasses(Acquisition& a, uint32_t budgetMs, bool atLeastOne) {
    const uint64_t start = OW_NowMs(a.OWire, OW_BUS_SLOT);
    uint64_t now = start;
    for (int passes = 0; a.Search && !a.Search->Done(); ++passes) {
        // A quit is looked at between passes, so that shut-down need not wait for a long search;
        // a search cut short is dropped.
        if (a.Link->QuitRequested()) {
            a.Search.reset();
            break;
        }
        const uint64_t spent = now - start;
        if (!(atLeastOne && passes == 0) && spent + a.LastPassMs > budgetMs) break;
        if (a.Work.PortID == 0) {
            a.Search->Step(a.OWire, -1);  // no port: the search ends at once, having found nothing
            break;
        }
        a.Search->Step(a.OWire, OW_BUS_SLOT);
        const uint64_t after = OW_NowMs(a.OWire, OW_BUS_SLOT);
        a.LastPassMs = static_cast<uint32_t>(std::min<uint64_t>(after - now, UINT32_MAX / 2));
        now = after;
        if (CheckPortLost(a)) break;
    }
    return static_cast<uint32_t>(now - start);
}

void HandOver(Acquisition& a) {
    SensorExchange& ex = a.Link->Exchange();
    SensorWork& w = a.Work;

    // Requests that need the bus are taken first and carried out outside the lock: a search
    // on a slow adapter takes seconds, a port open tens of milliseconds.
    bool search = false, reopen = false;
    uint8_t numPort = 0, serial = 0;
    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        search = ex.Flags & ReqSearch;
        reopen = ex.Flags & ReqReopen;
        numPort = ex.NumPort;
        serial = ex.Serial;
        Clear(ex.Flags, ReqSearch | ReqReopen);
    }
    std::optional<std::vector<int64_t>> found;
    if (search && !a.Search) {
        // With no port open the search finds nothing: every known sensor is then missing.
        if (w.PortID == 0) found = SearchSensors(a);
        else a.Search.emplace();
    }
    if (a.Search) {
        // A search asked together with a reopen runs first, on the port open at this moment, to
        // its end. One already under way when the port changes is dropped: its result would
        // describe a bus the thread is leaving (a port tried out in the sensors window, then
        // Cancel). Otherwise only what fits in a short slice runs here.
        if (reopen && search) found = SearchSensors(a);
        else if (reopen) a.Search.reset();
        else RunSearchPasses(a, kHandOverSearchMs, a.LastPassMs == 0);
        if (a.Search && a.Search->Done()) found = SearchSensors(a);
    }
    if (reopen) {
        w.NumPort = numPort;
        w.Serial = serial;
        OpenBusPort(a);
    }

    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        // The table is taken before the search result is merged, while the exchange list
        // still holds it, so that new devices found now stay in the thread's table.
        if (ex.Flags & ReqTable) {
            w.NumPort = ex.NumPort;
            w.Serial = ex.Serial;
            TakeTable(w, ex.Sensor);
            Clear(ex.Flags, ReqTable);
        }
        if (ex.Flags & ReqPollAll) {
            w.PollAll = ex.PollAll;
            Clear(ex.Flags, ReqPollAll);
        }
        if (found) PublishSearchResult(w, ex, *found);
        if (!(ex.Flags & SearchReady)) {
            ex.PortID = w.PortID;
            ex.Sensor.assign(w.Sensor.begin(), w.Sensor.end());
            ex.Flags |= DataReady;
        }
    }
    a.Link->PostSensorData();
}

namespace {

// A search that ended during the pause is handed over at once rather than with the next
// cycle's readings, which would then wait a cycle. Not while a new table waits in the
// exchange list: the next hand-over takes the table first and merges the result after it.
void PublishFinishedSearch(Acquisition& a) {
    if (!a.Search || !a.Search->Done()) return;
    SensorExchange& ex = a.Link->Exchange();
    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        if (ex.Flags & (ReqTable | SearchReady)) return;
    }
    const std::optional<std::vector<int64_t>> found = SearchSensors(a);
    bool publish = false;
    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        publish = found && PublishSearchResult(a.Work, ex, *found);
    }
    if (publish) a.Link->PostSensorData();
}

}  // namespace

namespace {

// Spends what is left of the cycle's search budget on passes; returns the pause steps used.
int SearchInPause(Acquisition& a) {
    const uint64_t cycle = OW_NowMs(a.OWire, OW_BUS_SLOT) - a.CycleStartMs;
    const uint32_t budget = cycle < kSearchCycleMs ? kSearchCycleMs - static_cast<uint32_t>(cycle) : 0;
    const uint32_t spent = RunSearchPasses(a, budget, true);
    PublishFinishedSearch(a);
    return static_cast<int>(std::min<uint32_t>(spent / kPauseStepMs, kPauseSteps));
}

// A search asked for while the thread pauses starts at once instead of waiting for the next
// hand-over; not when a reopen is asked too, whose order the hand-over keeps.
bool TakeSearchRequest(Acquisition& a) {
    if (a.Search || a.Work.PortID == 0) return false;
    SensorExchange& ex = a.Link->Exchange();
    std::lock_guard<std::mutex> lk(ex.Mutex);
    if (!(ex.Flags & ReqSearch) || (ex.Flags & ReqReopen)) return false;
    Clear(ex.Flags, ReqSearch);
    a.Search.emplace();
    return true;
}

}  // namespace

bool PauseBetweenCycles(Acquisition& a) {
    // The conversions started in this cycle need the pause anyway: a search spends it on passes.
    int steps = kPauseSteps;
    if (a.Search) steps -= SearchInPause(a);
    for (int step = 0;; ++step) {
        if (a.Link->QuitRequested()) {
            OW_Close(a.OWire, OW_BUS_SLOT);
            a.Work.PortID = 0;
            return false;
        }
        if (TakeSearchRequest(a)) steps -= SearchInPause(a);
        if (step >= steps) return true;
        if (a.Sleep) a.Sleep(kPauseStepMs);
        else std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs));
    }
}

void RunCycle(Acquisition& a) {
    RetryBusPort(a);
    a.CycleStartMs = OW_NowMs(a.OWire, OW_BUS_SLOT);
    PollOnce(a);
    CheckPortLost(a);
    HandOver(a);
    for (SensorParam& s : a.Work.Sensor) Clear(s.Flag, SensorUpdated);
}

void AcquisitionRun(Acquisition& a) {
    TakeStartTable(a);
    OpenBusPort(a);
    do RunCycle(a);
    while (PauseBetweenCycles(a));
}

// ---- AcquisitionThread ----------------------------------------------------------------------

AcquisitionThread::~AcquisitionThread() { Stop(kStopWait); }

bool AcquisitionThread::Start(std::shared_ptr<SensorExchange> ex, EventPoster* poster,
                              const std::atomic<bool>& quit, const std::filesystem::path& programDir,
                              SerialOpener opener) {
    if (thread_.joinable() || !ex) return false;
    // Two threads must never share the bus: one left behind still holds its port.
    if (auto old = leftBehind_.lock(); old && !old->WaitEnded(std::chrono::milliseconds(0))) return false;
    auto link = std::make_shared<AcquisitionLink>(std::move(ex), poster, &quit);
    try {
        thread_ = std::thread([link, opener = std::move(opener), programDir] {
            {
                // The bus link is the thread's own: a thread left behind keeps it to the end.
                Acquisition a(opener, programDir);
                OW_SetFlags(a.OWire, OW_FLAG_SLEEP);
                a.Link = link;
                AcquisitionRun(a);
            }  // its port is closed before the owner hears of the end
            link->MarkEnded();
        });
    } catch (const std::system_error&) {
        return false;
    }
    link_ = std::move(link);
    return true;
}

bool AcquisitionThread::Stop(std::chrono::milliseconds wait) {
    if (!thread_.joinable()) return true;
    link_->RequestStop();
    if (link_->WaitEnded(wait)) {
        thread_.join();
        link_.reset();
        return true;
    }
    // Still inside a bus operation (a search on a slow adapter can take a minute): leave it to
    // finish on its own; it holds the shared record and its bus link, and the record no longer
    // reaches the owner.
    link_->Release();
    leftBehind_ = link_;
    thread_.detach();
    link_.reset();
    return false;
}
