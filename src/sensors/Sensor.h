// Sensor acquisition, hand-over and the sensor table.
//
// Two threads share one SensorExchange: the acquisition thread (sensors/Acquisition.h) owns the
// bus, the main thread owns ProgVar.Sensors. Everything in this header runs on the main thread
// unless it says otherwise; the functions that touch the exchange take its mutex themselves and
// hold it only for memory work.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/ConstStruct.h"

struct Plant;

// SensorExchange.Flags.
enum : uint8_t {
    ReqSearch = 0x01,    // run a bus search
    ReqReopen = 0x02,    // take NumPort and Serial, close and reopen the bus port
    ReqTable = 0x04,     // Sensor holds the new table (IDs and roles)
    ReqPollAll = 0x08,   // take PollAll
    DataReady = 0x10,    // thread: Sensor holds its current table and PortID is current
    SearchReady = 0x20,  // thread: Sensor holds the result of a search
};

// The record shared by the main thread and the acquisition thread. Every field is read and
// written only while holding Mutex.
struct SensorExchange {
    std::mutex Mutex;
    uint8_t Flags = 0;
    uint8_t NumPort = 0;  // COMn of the bus; 0 = none
    uint8_t Serial = 0;   // 1 = sequential polling
    uint8_t PollAll = 0;  // 1 while the sensors window is open
    int64_t PortID = 0;   // non-zero while the bus port is open
    // Thread, with DataReady: the port was (re)opened since the table last handed over.
    bool PortReopened = false;
    std::vector<SensorParam> Sensor;
};

// Freshness count a good reading gives a sensor, in control ticks.
inline constexpr int16_t kFreshTicks = 4;
inline constexpr int16_t kFreshTicksWin9x = 16;
// Stale ticks a role sensor may have before FreshnessCheck puts it into error.
inline constexpr uint16_t kMaxNoUpdate = 60;

// ---- Start-up -------------------------------------------------------------------------------

// The main table from the configured list of the settings (entries with ID 0 are skipped, and
// a repeated ID counts once, with its first role).
void BuildSensorTable(Plant& p);
// Fills the exchange as start-up does before the thread exists: NumPort and Serial from the
// settings, no flags, a copy of the main table.
void FillExchangeForStart(const Plant& p, SensorExchange& ex);

// ---- Hand-over and freshness (main thread) --------------------------------------------------

// Handler of the sensor-data event. Merges a waiting search result and/or the readings into
// ProgVar.Sensors. Returns true when a search result was merged; then the sensors window's
// delete button must be updated (RefreshSensorsWindow is also called).
bool MergeSensorData(Plant& p, SensorExchange& ex);
// Control tick, last step: ages the reading of every role sensor by one tick.
void FreshnessCheck(Plant& p);

// ---- Discovery -------------------------------------------------------------------------------

// Merges a list of found devices into a table: each sensor found loses SensorNotFound, each
// one missing gets it, SensorTermo follows the family code, and the devices not yet in the
// table are appended in order with role 0. Returns true when a known sensor is missing, a
// missing one was found again, or a device was appended. Used on both tables (the thread's and the main one).
bool MergeSearchResult(std::vector<SensorParam>& table, const std::vector<int64_t>& found);
// The same, for the main table, from the exchange list of a search hand-over.
bool MergeSearchResult(std::vector<SensorParam>& table, const std::vector<SensorParam>& found);

// Russian noun form for a count: PluralForm(21, "устройство", "устройства", "устройств").
std::string PluralForm(int64_t n, const std::string& one, const std::string& few, const std::string& many);
// The message a search posts: "Найдено 3  '1-Wire' устройства".
std::string SearchCountMessage(size_t n);

// ---- Table operations of the sensors window (main thread) ----------------------------------
//
// The window keeps one pending role per row of ProgVar.Sensors.Sensor, row i for sensor i.

// Makes the pending roles match the table's rows: rows appended for new sensors take the
// sensor's Use, surplus rows are dropped from the end.
void SyncPendingRoles(const std::vector<SensorParam>& table, std::vector<uint8_t>& pending);

enum class RoleCheck {
    Accept,          // assign at once
    AskToReassign,   // another row holds the role: ask "Эта функция назначена другому датчику..."
    NotTermoSensor,  // the device cannot take a role: show the warning
    NoRow,           // row out of range: nothing to do
};
// What the window must do when role r is picked for a row.
RoleCheck CheckRoleAssignment(const std::vector<SensorParam>& table, const std::vector<uint8_t>& pending,
                              size_t row, uint8_t role);
// Gives the row the role (pending); for roles 1..6 every other row holding it goes back to 0.
// Refuses (false) a row out of range, a role above 6, or a role other than 0 for a device that is
// not a temperature sensor.
bool AssignRole(const std::vector<SensorParam>& table, std::vector<uint8_t>& pending, size_t row, uint8_t role);

// Delete button: some sensor of the table is marked SensorNotFound.
bool HasMissingSensors(const std::vector<SensorParam>& table);
// Removes every sensor marked SensorNotFound from the main table together with its pending role.
void RemoveMissingSensors(Plant& p, std::vector<uint8_t>& pending);

// Apply ("ОК", "Применить"): NumPort and Serial settings from the window, pending roles into
// Use, the configured list from the whole main table (missing sensors included), and the new
// table to the thread (ReqTable). Does not write the file: the window calls SaveSettings after.
void ApplySensorTable(Plant& p, SensorExchange& ex, const std::vector<uint8_t>& pending, uint8_t numPort,
                      bool serial);
// Revert ("Отмена", close box): the main table's membership back to the configured list, and the
// configured port and table to the thread (ReqReopen and ReqTable).
void RevertSensorTable(Plant& p, SensorExchange& ex);
// A port picked in the window: the thread reopens on it at once; the setting is unchanged.
void ChoosePort(const Plant& p, SensorExchange& ex, uint8_t numPort);
// "Поиск датчиков": logs the start message and asks the thread for a search.
void RequestSearch(Plant& p, SensorExchange& ex);
// Sensors window opened (true) or closed (false): SensorsWindowOpen and PollAll follow; closing
// also drops a search request the thread has not taken yet.
void SetSensorsWindowOpen(Plant& p, SensorExchange& ex, bool open);
