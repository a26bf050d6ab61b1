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

// What a port (re)open resets. SensorError is not among them: a sensor in error stays so until
// it is read on the new port, or its old value would pass for a good one in the meantime.
constexpr uint8_t kPortStateBits = SensorPollFail | SensorUpdated | SensorConverting;

bool Eligible(const SensorParam& s, uint8_t pollAll) {
    return IsTermoFamily(s.SN.Type) && (pollAll || s.Use > 0);
}

// A sensor without a role, polled only while the sensors window is open, and only in turn.
bool IsOther(const SensorParam& s, uint8_t pollAll) { return pollAll && s.Use == 0 && IsTermoFamily(s.SN.Type); }

void Clear(uint8_t& flag, uint8_t bits) { flag = static_cast<uint8_t>(flag & ~bits); }

uint16_t DivideUp(uint16_t limit, int n) { return static_cast<uint16_t>((limit + n - 1) / n); }

bool Started(const Acquisition& a, const SensorParam& s) {
    return std::find(a.OthersStarted.begin(), a.OthersStarted.end(), s.ID) != a.OthersStarted.end();
}

// Sequential polling: the sensor without a role that this round takes along (none: -1).
int SequentialOther(const Acquisition& a) {
    const auto& t = a.Work.Sensor;
    return a.OtherNext < t.size() && IsOther(t[a.OtherNext], a.Work.PollAll) ? static_cast<int>(a.OtherNext) : -1;
}

// The next sensor without a role after `from`, cyclically (from itself when it is the only one).
size_t NextOther(const Acquisition& a, size_t from) {
    const auto& t = a.Work.Sensor;
    for (size_t k = 1; k <= t.size(); ++k) {
        const size_t i = (from + k) % t.size();
        if (IsOther(t[i], a.Work.PollAll)) return i;
    }
    return 0;
}

// Whether entry i takes part in this cycle's phases: a role sensor always; one without a role
// in sequential polling when it is this round's, in simultaneous polling in the read phase when
// the last cycle started it (the conversion phase chooses them itself).
bool Polled(const Acquisition& a, size_t i, bool simultaneous) {
    const SensorParam& s = a.Work.Sensor[i];
    if (!Eligible(s, a.Work.PollAll)) return false;
    if (!IsOther(s, a.Work.PollAll)) return true;
    return simultaneous ? Started(a, s) : static_cast<int>(i) == SequentialOther(a);
}

bool TryConversion(Acquisition& a, SensorParam& s) {
    Clear(s.Flag, SensorPollFail);
    const bool ok = StartConversion(a.OWire, s.SN, OW_BUS_SLOT);
    if (ok) s.Flag |= SensorConverting;
    else s.Flag |= SensorPollFail;
    return ok;
}

// Simultaneous polling, the sensors without a role: started in turn from OtherNext while the
// bus time spent on them in this cycle (their reads included) stays within kOtherPollMs.
void ConvertOthers(Acquisition& a, uint64_t othersMs) {
    SensorWork& w = a.Work;
    a.OthersStarted.clear();
    if (!w.PollAll || w.Sensor.empty()) return;
    if (a.OtherNext >= w.Sensor.size()) a.OtherNext = 0;
    uint64_t lastMs = 0;
    size_t i = IsOther(w.Sensor[a.OtherNext], w.PollAll) ? a.OtherNext : NextOther(a, a.OtherNext);
    while (IsOther(w.Sensor[i], w.PollAll) && !Started(a, w.Sensor[i])) {
        if (!a.OthersStarted.empty() && othersMs + lastMs > kOtherPollMs) break;
        if (a.Link->QuitRequested()) break;
        const uint64_t t0 = OW_NowMs(a.OWire, OW_BUS_SLOT);
        TryConversion(a, w.Sensor[i]);
        lastMs = OW_NowMs(a.OWire, OW_BUS_SLOT) - t0;
        othersMs += lastMs;
        a.OthersStarted.push_back(w.Sensor[i].ID);
        i = NextOther(a, i);
    }
    a.OtherNext = i;
}

void ConversionPhase(Acquisition& a, bool simultaneous, uint64_t othersMs) {
    SensorWork& w = a.Work;
    const int count = static_cast<int>(w.Sensor.size());
    if (w.CurrentSensor >= count || w.CurrentSensor < 0) {
        w.CurrentSensor = 0;
        // A new round: it takes the next sensor without a role along.
        if (!simultaneous && count > 0) a.OtherNext = NextOther(a, a.OtherNext);
    }
    int i = 0;
    while (i < count) {
        SensorParam& s = w.Sensor[i];
        const bool role = !IsOther(s, w.PollAll);
        if ((simultaneous ? role : i >= w.CurrentSensor) && Polled(a, size_t(i), simultaneous)) {
            TryConversion(a, s);
            if (!simultaneous) break;  // CurrentSensor names the sensor just started
        }
        ++i;
        if (a.Link->QuitRequested()) break;
    }
    w.CurrentSensor = i;
    if (simultaneous && !a.Link->QuitRequested()) ConvertOthers(a, othersMs);
}

// Returns the bus time spent on sensors without a role.
uint64_t ReadPhase(Acquisition& a, bool simultaneous) {
    SensorWork& w = a.Work;
    const PollLimits lim = LimitsFor(w);
    uint64_t othersMs = 0;
    for (size_t i = 0; i < w.Sensor.size(); ++i) {
        SensorParam& s = w.Sensor[i];
        if ((simultaneous || static_cast<int>(i) == w.CurrentSensor) && Polled(a, i, simultaneous)) {
            const uint64_t t0 = OW_NowMs(a.OWire, OW_BUS_SLOT);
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
            if (IsOther(s, w.PollAll)) othersMs += OW_NowMs(a.OWire, OW_BUS_SLOT) - t0;
            if (!simultaneous) {
                ++w.CurrentSensor;
                return othersMs;
            }
            Clear(s.Flag, SensorConverting);
        }
        if (a.Link->QuitRequested()) return othersMs;
    }
    return othersMs;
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

// A search that ended on the bus: anything but its clean end, or an empty bus at its first
// reset. A late echo, a dead receive line, a short, or a bus that went quiet half-way.
bool EndedOnBusError(const OW_DeviceSearch& s) {
    if (s.Error() == OW_ERR_SEARCH_END) return false;
    return !(s.Error() == OW_ERR_NO_PRESENCE && s.Passes() == 1);
}

// A search under way (or waiting for its port) that the thread can no longer carry out on the
// bus it was asked for: said once, so that the operator does not wait for a count.
void DropSearch(Acquisition& a, const std::string& why) {
    if (!a.Search && !a.SearchWaiting) return;
    a.Search.reset();
    a.SearchWaiting = false;
    a.Link->PostLog("Поиск датчиков прерван: " + why, LogWarn);
}

void BeginSearch(Acquisition& a, bool retry) {
    a.Search.emplace();
    a.SearchWaiting = false;
    a.SearchRetried = retry;
    a.SearchCreditMs = 0;
}

// The bus part of an open: true when the configured port is open now.
bool OpenPortQuietly(Acquisition& a) {
    SensorWork& w = a.Work;
    OW_Close(a.OWire, OW_BUS_SLOT);
    w.PortID = 0;
    // A search belongs to the port it started on: the callers drop it, saying why.
    a.Search.reset();
    a.LastPassMs = 0;  // another port, perhaps another adapter
    SerialLastRefusal = SerialRefusedNone;
    if (w.NumPort != 0) w.PortID = OW_Open(a.OWire, PortName(w), OW_BUS_SLOT);
    if (w.PortID != 0) {
        a.OpenedDevice = SerialDevicePath(PortName(w), a.OWire.ProgramDir());
        a.OpenedOnFallback = SerialNameFallsBack(PortName(w), a.OWire.ProgramDir());
    }
    w.Flags |= WorkPortOpened;
    w.CurrentSensor = 0;
    for (SensorParam& s : w.Sensor) {
        Clear(s.Flag, kPortStateBits);
        s.CountErr = 0;
        s.Count85Err = 0;
        s.CountNoUpdate = 0;
    }
    a.ReopenCountdown = kReopenEveryCycles;
    a.PortReopened = true;
    if (w.PortID != 0 && a.SearchWaiting) BeginSearch(a, false);
    return w.PortID != 0;
}

// " (/dev/ttyUSB0)": the device the open port reached, when it names one.
std::string DeviceNote(Acquisition& a) {
    const std::string device = OW_PortDevice(a.OWire, OW_BUS_SLOT);
    return device.empty() ? std::string() : " (" + device + ")";
}

void ReportOpenFailure(Acquisition& a) {
    const SensorWork& w = a.Work;
    // The device the name led to, and why the system refused it.
    const std::string where = SerialLastOpenFailure.empty() ? std::string() : " (" + SerialLastOpenFailure + ")";
    a.Link->PostLog("Не удалось открыть порт " + PortName(w) + where, LogErr);
    if (SerialLastRefusal == SerialRefusedConsole)
        a.Link->PostLog("Порт " + PortName(w) + " не открыт: " + SerialDevicePath(PortName(w), a.OWire.ProgramDir()) +
                            " — системная консоль",
                        LogErr);
}

// A port open on the fallback device of its name is moved to the name's ports/COMn link once
// that appears (the adapter plugged in after the start): the link is the operator's choice.
void MoveToAppearedLink(Acquisition& a) {
    SensorWork& w = a.Work;
    if (!a.OpenedOnFallback || --a.ReopenCountdown > 0) return;
    a.ReopenCountdown = kReopenEveryCycles;
    if (SerialNameFallsBack(PortName(w), a.OWire.ProgramDir())) return;
    DropSearch(a, "порт " + PortName(w) + " открывается заново");
    a.PortWasLost = false;
    if (OpenPortQuietly(a)) a.Link->PostLog("Порт " + PortName(w) + " открыт" + DeviceNote(a), LogInfo);
    else ReportOpenFailure(a);
}

}  // namespace

void OpenBusPort(Acquisition& a) {
    a.PortWasLost = false;
    a.OpenedDevice.clear();
    a.OpenedOnFallback = false;
    if (OpenPortQuietly(a)) a.Link->PostLog("Порт " + PortName(a.Work) + " открыт" + DeviceNote(a), LogInfo);
    else if (a.Work.NumPort != 0) ReportOpenFailure(a);
}

bool CheckPortLost(Acquisition& a) {
    SensorWork& w = a.Work;
    if (w.PortID == 0 || !OW_PortLost(a.OWire, OW_BUS_SLOT)) return false;
    OW_Close(a.OWire, OW_BUS_SLOT);
    w.PortID = 0;
    a.PortWasLost = true;
    a.ReopenCountdown = kReopenEveryCycles;
    a.Link->PostLog("Потеряна связь с портом " + PortName(w), LogErr);
    // Its passes so far say nothing about the bus.
    DropSearch(a, "потеряна связь с портом " + PortName(w));
    return true;
}

void RetryBusPort(Acquisition& a) {
    SensorWork& w = a.Work;
    if (w.NumPort == 0) return;
    if (w.PortID != 0) {
        MoveToAppearedLink(a);
        return;
    }
    if (--a.ReopenCountdown > 0) return;
    // The name is looked up again at each try: a link that has appeared wins. Its link gone,
    // the name would fall back to another port: the adapter is not back, wait for the link.
    const std::string name = PortName(w);
    if (!a.OpenedDevice.empty() && SerialNameFallsBack(name, a.OWire.ProgramDir()) &&
        SerialDevicePath(name, a.OWire.ProgramDir()) != a.OpenedDevice) {
        a.ReopenCountdown = kReopenEveryCycles;
        return;
    }
    if (!OpenPortQuietly(a)) return;  // still not there: said once already
    a.Link->PostLog((a.PortWasLost ? "Связь с портом " + name + " восстановлена" : "Порт " + name + " открыт") + DeviceNote(a),
                    LogInfo);
    a.PortWasLost = false;
}

void PollOnce(Acquisition& a) {
    SensorWork& w = a.Work;
    if (w.PortID == 0) return;
    const bool simultaneous = w.Serial == 0;
    uint64_t othersMs = 0;
    if (w.Flags & WorkPortOpened) Clear(w.Flags, WorkPortOpened);
    else othersMs = ReadPhase(a, simultaneous);
    if (!a.Link->QuitRequested()) ConversionPhase(a, simultaneous, othersMs);
}

std::optional<std::vector<int64_t>> StartSearch(Acquisition& a) {
    if (a.Search) return std::nullopt;  // one is under way: it answers this request too
    if (a.Work.PortID != 0) {
        BeginSearch(a, false);
        return std::nullopt;
    }
    // No port chosen: nothing to search, every known sensor is missing.
    if (a.Work.NumPort == 0) {
        a.Link->PostLog(SearchCountMessage(0), LogInfo);
        return std::vector<int64_t>{};
    }
    if (!a.SearchWaiting)
        a.Link->PostLog("Поиск датчиков начнётся, когда откроется порт " + PortName(a.Work), LogInfo);
    a.SearchWaiting = true;
    return std::nullopt;
}

std::optional<std::vector<int64_t>> FinishSearch(Acquisition& a) {
    if (!a.Search || !a.Search->Done()) return std::nullopt;
    std::vector<int64_t> found = a.Search->Found();
    const bool failed = EndedOnBusError(*a.Search);
    const bool retry = failed && !a.SearchRetried;
    a.Search.reset();
    if (!failed) {
        a.Link->PostLog(SearchCountMessage(found.size()), LogInfo);
        return found;
    }
    a.Link->PostLog("Поиск прерван ошибкой обмена: найдено " + std::to_string(found.size()), LogWarn);
    if (retry) {
        a.Link->PostLog("Поиск датчиков начат повторно", LogInfo);
        BeginSearch(a, true);
    }
    return std::nullopt;
}

std::optional<std::vector<int64_t>> SearchSensors(Acquisition& a) {
    if (!a.Search) return StartSearch(a);
    for (;;) {
        while (a.Search && !a.Search->Done()) RunSearchPasses(a, UINT32_MAX, true);
        if (!a.Search) return std::nullopt;
        std::optional<std::vector<int64_t>> found = FinishSearch(a);
        if (found || !a.Search) return found;
    }
}

uint32_t SearchAllowanceMs(const Acquisition& a) {
    const int64_t left = int64_t(kPauseMs) + std::max<int32_t>(a.SearchCreditMs, 0) - a.CycleSearchMs - a.CycleSleptMs;
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

uint32_t RunSearchPasses(Acquisition& a, uint32_t budgetMs, bool atLeastOne) {
    const uint64_t start = OW_NowMs(a.OWire, OW_BUS_SLOT);
    uint64_t now = start;
    for (int passes = 0; a.Search && !a.Search->Done() && a.Work.PortID != 0; ++passes) {
        // A quit is looked at between passes, so that shut-down need not wait for a long search;
        // a search cut short is dropped.
        if (a.Link->QuitRequested()) {
            a.Search.reset();
            break;
        }
        const uint64_t spent = now - start;
        if (!(atLeastOne && passes == 0) && spent + a.LastPassMs > budgetMs) break;
        a.Search->Step(a.OWire, OW_BUS_SLOT);
        const uint64_t after = OW_NowMs(a.OWire, OW_BUS_SLOT);
        a.LastPassMs = static_cast<uint32_t>(std::min<uint64_t>(after - now, UINT32_MAX / 2));
        now = after;
        if (CheckPortLost(a)) break;
    }
    const uint32_t spent = static_cast<uint32_t>(std::min<uint64_t>(now - start, UINT32_MAX / 4));
    a.CycleSearchMs += spent;
    return spent;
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
    if (reopen) {
        // A search under way describes a bus the thread is leaving (a port tried out in the
        // sensors window, then Cancel): it is dropped. One asked together with the port change
        // is for the port just picked (pick, then "Поиск датчиков": the operator's order), and
        // runs there in passes like any other; one waiting for a port waits for the new one.
        if (a.Search) DropSearch(a, "выбран другой порт");
        w.NumPort = numPort;
        w.Serial = serial;
        OpenBusPort(a);
        if (w.NumPort == 0) DropSearch(a, "порт не выбран");
    }
    std::optional<std::vector<int64_t>> found;
    if (search) found = StartSearch(a);
    if (a.Search) {
        const uint64_t before = a.CycleSearchMs;
        RunSearchPasses(a, std::min(kHandOverSearchMs, SearchAllowanceMs(a)), a.LastPassMs == 0 && before == 0);
        if (a.Search && a.Search->Done()) found = FinishSearch(a);
    }
    {
        const uint64_t busMs = OW_NowMs(a.OWire, OW_BUS_SLOT) - a.CycleStartMs;
        a.CyclePollMs = static_cast<uint32_t>(busMs > a.CycleSearchMs ? std::min<uint64_t>(busMs - a.CycleSearchMs, 60000) : 0);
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
            ex.PortReopened = ex.PortReopened || a.PortReopened;
            a.PortReopened = false;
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
    const std::optional<std::vector<int64_t>> found = FinishSearch(a);
    bool publish = false;
    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        publish = found && PublishSearchResult(a.Work, ex, *found);
    }
    if (publish) a.Link->PostSensorData();
}

// Spends what this cycle allows for the search on passes.
void SearchInPause(Acquisition& a) {
    RunSearchPasses(a, SearchAllowanceMs(a), a.LastPassMs == 0 && a.CycleSearchMs == 0);
    PublishFinishedSearch(a);
}

// A search asked for while the thread pauses starts at once instead of waiting for the next
// hand-over; not when a reopen is asked too, which the hand-over carries out first, nor while
// the port is closed (the hand-over decides whether it waits or ends).
bool TakeSearchRequest(Acquisition& a) {
    if (a.Search || a.Work.PortID == 0) return false;
    SensorExchange& ex = a.Link->Exchange();
    std::lock_guard<std::mutex> lk(ex.Mutex);
    if (!(ex.Flags & ReqSearch) || (ex.Flags & ReqReopen)) return false;
    Clear(ex.Flags, ReqSearch);
    BeginSearch(a, false);
    return true;
}

// End of a cycle with a search: what its passes took beyond the pause is paid from the saved-up
// share, and the cycle adds its own share.
void SettleSearchTime(Acquisition& a) {
    if (!a.Search && a.CycleSearchMs == 0) {
        a.SearchCreditMs = 0;
        return;
    }
    const int32_t over = a.CycleSearchMs > kPauseMs ? int32_t(a.CycleSearchMs - kPauseMs) : 0;
    const int32_t share = int32_t((uint64_t(a.CyclePollMs) + kPauseMs) * kSearchStretchPercent / 100);
    const int32_t cap = std::max<int32_t>(kSearchCreditMaxMs, int32_t(std::min<uint32_t>(a.LastPassMs, 60000)) - int32_t(kPauseMs));
    a.SearchCreditMs = std::min(cap, a.SearchCreditMs + share - over);
    a.SearchCreditMs = std::max(a.SearchCreditMs, -cap);
}

}  // namespace

bool PauseBetweenCycles(Acquisition& a) {
    // The conversions started in this cycle need the pause anyway: a search spends it on passes.
    a.CycleSleptMs = 0;
    if (a.Search) SearchInPause(a);
    for (;;) {
        if (a.Link->QuitRequested()) {
            OW_Close(a.OWire, OW_BUS_SLOT);
            a.Work.PortID = 0;
            return false;
        }
        if (TakeSearchRequest(a)) SearchInPause(a);
        if (a.CycleSleptMs + a.CycleSearchMs >= kPauseMs) break;
        if (a.Sleep) a.Sleep(kPauseStepMs);
        else std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs));
        a.CycleSleptMs += kPauseStepMs;
    }
    SettleSearchTime(a);
    return true;
}

void RunCycle(Acquisition& a) {
    RetryBusPort(a);
    a.CycleStartMs = OW_NowMs(a.OWire, OW_BUS_SLOT);
    a.CycleSearchMs = 0;
    a.CycleSleptMs = 0;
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
