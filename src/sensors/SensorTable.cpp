// The sensor table: built from the settings, grown by searches, roles and membership edited
// through the sensors window.
#include <algorithm>
#include <cstdlib>

#include "core/Plant.h"
#include "log/Log.h"
#include "sensors/Sensor.h"

namespace {

uint8_t TermoBit(const SensorParam& s) { return IsTermoFamily(s.SN.Type) ? SensorTermo : 0; }

SensorParam NewEntry(int64_t id, uint8_t use) {
    SensorParam e;
    e.ID = id;
    e.Use = use;
    e.Termo = kNoTermo;  // nothing read yet: never shown or logged as a temperature
    e.Flag = TermoBit(e);
    return e;
}

bool Configured(const std::vector<StoredSensor>& list, int64_t id) {
    return std::any_of(list.begin(), list.end(), [id](const StoredSensor& c) { return c.ID == id; });
}

// (ID, Use) pairs of the main table, in table order.
std::vector<StoredSensor> TablePairs(const std::vector<SensorParam>& table) {
    std::vector<StoredSensor> out;
    out.reserve(table.size());
    for (const SensorParam& s : table) out.push_back({s.ID, s.Use});
    return out;
}

// Hands the main table's IDs and roles to the thread. Readings and search results the thread
// produced for the previous table are dropped.
void SendTable(const Plant& p, SensorExchange& ex, uint8_t requests) {
    std::vector<SensorParam> list;
    list.reserve(p.ProgVar.Sensors.Sensor.size());
    for (const SensorParam& s : p.ProgVar.Sensors.Sensor) {
        SensorParam e;
        e.ID = s.ID;
        e.Use = s.Use;
        list.push_back(e);
    }
    std::lock_guard<std::mutex> lk(ex.Mutex);
    ex.NumPort = p.Settings.NumPort;
    ex.Serial = p.Settings.Serial;
    ex.Sensor.swap(list);
    ex.Flags &= static_cast<uint8_t>(~(DataReady | SearchReady));
    ex.Flags |= requests;
}

}  // namespace

void BuildSensorTable(Plant& p) {
    std::vector<SensorParam>& table = p.ProgVar.Sensors.Sensor;
    for (const StoredSensor& c : p.Settings.Sensors) {
        // A device listed twice (a hand-edited file) is one device: its first entry counts.
        const bool have =
            std::any_of(table.begin(), table.end(), [&](const SensorParam& s) { return s.ID == c.ID; });
        if (c.ID != 0 && !have) table.push_back(NewEntry(c.ID, c.Use));
    }
}

void FillExchangeForStart(const Plant& p, SensorExchange& ex) {
    std::lock_guard<std::mutex> lk(ex.Mutex);
    ex.NumPort = p.Settings.NumPort;
    ex.Serial = p.Settings.Serial;
    ex.Flags = 0;
    ex.PollAll = 0;
    ex.PortID = 0;
    ex.Sensor = p.ProgVar.Sensors.Sensor;
}

bool MergeSearchResult(std::vector<SensorParam>& table, const std::vector<int64_t>& found) {
    std::vector<int64_t> left = found;
    bool changed = false;
    for (SensorParam& s : table) {
        auto it = std::remove(left.begin(), left.end(), s.ID);
        if (it != left.end()) {
            left.erase(it, left.end());
            // Found again: the other table must hear of it too, or a device that is never polled
            // (no temperature sensor) would stay "missing" there and be deleted with the missing.
            if (s.Flag & SensorNotFound) changed = true;
            s.Flag &= static_cast<uint8_t>(~SensorNotFound);
        } else {
            s.Flag |= SensorNotFound;
            changed = true;
        }
        s.Flag = static_cast<uint8_t>((s.Flag & ~SensorTermo) | TermoBit(s));
    }
    for (int64_t id : left) {
        table.push_back(NewEntry(id, RoleNone));
        changed = true;
    }
    return changed;
}

bool MergeSearchResult(std::vector<SensorParam>& table, const std::vector<SensorParam>& found) {
    std::vector<int64_t> ids;
    ids.reserve(found.size());
    for (const SensorParam& f : found) ids.push_back(f.ID);
    return MergeSearchResult(table, ids);
}

std::string PluralForm(int64_t n, const std::string& one, const std::string& few, const std::string& many) {
    const int64_t a = n < 0 ? -(n % 100) : n % 100;  // never overflows, even for INT64_MIN
    if (a >= 11 && a <= 19) return many;
    const int64_t d = a % 10;
    if (d == 1) return one;
    if (d >= 2 && d <= 4) return few;
    return many;
}

std::string SearchCountMessage(size_t n) {
    return "Найдено " + std::to_string(n) + "  '1-Wire' " +
           PluralForm(static_cast<int64_t>(n), "устройство", "устройства", "устройств");
}

void SyncPendingRoles(const std::vector<SensorParam>& table, std::vector<uint8_t>& pending) {
    if (pending.size() > table.size()) pending.resize(table.size());
    for (size_t i = pending.size(); i < table.size(); ++i) pending.push_back(table[i].Use);
}

RoleCheck CheckRoleAssignment(const std::vector<SensorParam>& table, const std::vector<uint8_t>& pending,
                              size_t row, uint8_t role) {
    if (row >= table.size() || row >= pending.size() || role >= kRoleCount) return RoleCheck::NoRow;
    if (!(table[row].Flag & SensorTermo)) return RoleCheck::NotTermoSensor;
    if (role == RoleNone) return RoleCheck::Accept;
    for (size_t i = 0; i < pending.size(); ++i)
        if (i != row && pending[i] == role) return RoleCheck::AskToReassign;
    return RoleCheck::Accept;
}

bool AssignRole(const std::vector<SensorParam>& table, std::vector<uint8_t>& pending, size_t row, uint8_t role) {
    if (row >= table.size() || row >= pending.size() || role >= kRoleCount) return false;
    if (role != RoleNone && !(table[row].Flag & SensorTermo)) return false;
    if (role != RoleNone)
        for (size_t i = 0; i < pending.size(); ++i)
            if (i != row && pending[i] == role) pending[i] = RoleNone;
    pending[row] = role;
    return true;
}

bool HasMissingSensors(const std::vector<SensorParam>& table) {
    return std::any_of(table.begin(), table.end(), [](const SensorParam& s) { return s.Flag & SensorNotFound; });
}

void RemoveMissingSensors(Plant& p, std::vector<uint8_t>& pending) {
    std::vector<SensorParam>& table = p.ProgVar.Sensors.Sensor;
    SyncPendingRoles(table, pending);
    size_t keep = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].Flag & SensorNotFound) continue;
        table[keep] = table[i];
        pending[keep] = pending[i];
        ++keep;
    }
    table.resize(keep);
    pending.resize(keep);
}

void ApplySensorTable(Plant& p, SensorExchange& ex, const std::vector<uint8_t>& pending, uint8_t numPort,
                      bool serial) {
    p.Settings.NumPort = numPort;
    p.Settings.Serial = serial ? 1 : 0;
    std::vector<SensorParam>& table = p.ProgVar.Sensors.Sensor;
    // Rows the window has not shown yet keep their Use.
    for (size_t i = 0; i < table.size() && i < pending.size(); ++i) table[i].Use = pending[i];
    p.Settings.Sensors = TablePairs(table);
    SendTable(p, ex, ReqTable);
}

void RevertSensorTable(Plant& p, SensorExchange& ex) {
    std::vector<SensorParam>& table = p.ProgVar.Sensors.Sensor;
    const std::vector<StoredSensor>& conf = p.Settings.Sensors;
    std::erase_if(table, [&](const SensorParam& s) { return !Configured(conf, s.ID); });
    for (const StoredSensor& c : conf) {
        if (c.ID == 0) continue;
        const bool have =
            std::any_of(table.begin(), table.end(), [&](const SensorParam& s) { return s.ID == c.ID; });
        if (!have) table.push_back(NewEntry(c.ID, c.Use));
    }
    SendTable(p, ex, ReqReopen | ReqTable);
}

void ChoosePort(const Plant& p, SensorExchange& ex, uint8_t numPort) {
    std::lock_guard<std::mutex> lk(ex.Mutex);
    ex.NumPort = numPort;
    ex.Serial = p.Settings.Serial;
    ex.Flags |= ReqReopen;
}

void RequestSearch(Plant& p, SensorExchange& ex) {
    LogMessage(p, "Начат поиск датчиков. На это потребуется некоторое время.", LogInfo);
    std::lock_guard<std::mutex> lk(ex.Mutex);
    ex.Flags |= ReqSearch;
}

void SetSensorsWindowOpen(Plant& p, SensorExchange& ex, bool open) {
    p.SensorsWindowOpen = open ? 1 : 0;
    std::lock_guard<std::mutex> lk(ex.Mutex);
    ex.PollAll = open ? 1 : 0;
    ex.Flags |= ReqPollAll;
    // A search asked for in the window and not started yet goes with it: run after a Cancel, on
    // the port tried out there, it would mark the configured sensors missing.
    if (!open) ex.Flags &= static_cast<uint8_t>(~ReqSearch);
}
