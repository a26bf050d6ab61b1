// Shared records, enumerations and constants of the controller.
// Field names, order and widths are fixed: the crash snapshot restores ProgVar by member name.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Product title: main window caption and the title of every message box.
inline constexpr const char* kProductTitle = "Мирдалис 1.0 USB (сборка 90) - 4 клапана";

// Temperatures are signed tenths of a degree; this value means "no reading".
inline constexpr int16_t kNoTermo = -2000;
// A temperature in tenths as degrees with one decimal and a point: 752 -> "75.2", -5 -> "-0.5".
std::string TenthsText(int tenths);
// Millilitres as litres with three decimals, rounded to the nearest millilitre: 1234.5 -> "1.235".
std::string LitresText(double ml);

// 1-Wire ROM code in bus order.
struct OW_SN {
    uint8_t Type;       // family code
    uint8_t Number[6];  // serial number
    uint8_t CRC;
};
static_assert(sizeof(OW_SN) == 8);

// SensorParam.Flag bits.
enum : uint8_t {
    SensorPollFail = 0x01,
    SensorError = 0x02,
    SensorUpdated = 0x04,
    SensorConverting = 0x08,
    SensorNotFound = 0x10,
    SensorTermo = 0x20,
};

inline constexpr uint8_t kFamilyDS18S20 = 0x10;
inline constexpr uint8_t kFamilyDS18B20 = 0x28;

struct SensorParam {
    // SN and ID are the same 8 bytes: the ROM code as a record, or as one little-endian
    // 64-bit value with the family code in the low byte.
    union {
        OW_SN SN;
        int64_t ID;
    };
    uint8_t Use = 0;
    int16_t Termo = 0;
    int16_t TermoLog = 0;
    uint16_t CountErr = 0;
    uint16_t CountNoUpdate = 0;
    uint16_t Count85Err = 0;
    int16_t UpdateCount = 0;
    uint8_t Flag = 0;

    SensorParam() : ID(0) {}
};

struct SensorsRec {
    std::vector<SensorParam> Sensor;
    int32_t CurrentSensor = 0;
    int64_t PortID = 0;
    uint8_t Flags = 0;
};

// Column-1 modes (Logic_Col1::Mode), in the order the column passes them. Mode m >= 2 takes
// off through valve m - 2.
enum : uint8_t {
    ModeWaitHeating = 0,  // waiting for heating (TermoNextMode)
    ModeStabilise = 1,    // stabilisation (TimeStable)
    ModeValve0 = 2,       // valve 0, head fraction 1 (MaxVolume_v0)
    ModeValve1 = 3,       // valve 1, head fraction (MaxVolume)
    ModeValve2 = 4,       // valve 2, spirit (until d3_Limit cannot be held)
    ModeValve3 = 5,       // valve 3, tail fraction (Valve3_Termo)
};
inline constexpr int kModeCount = 6;
// The first take-off mode: modes from here on pass through a valve at PWM.
inline constexpr int kFirstTakeOffMode = ModeValve0;

// Column-1 delay sub-states (Logic_Col1::DelayState); the countdown is in CountDelay.
enum : uint8_t {
    DelayNone = 0,          // no delay
    DelayThreshold = 1,     // threshold crossed, waiting out DelayMode before acting (modes 0 and 4)
    DelaySpiritSettle = 2,  // valve-2 stabilisation after a PWM step (Valve2_Stable minutes)
    DelaySpiritHold = 3,    // back below d3_Limit: DelayMode before another PWM step may come
};

// The spirit valve (mode 4) steps its PWM down by this much each time the column stays too
// hot; a PWM that would fall below kValve2MinPWM hands over to the tails instead.
inline constexpr int kValve2PWMStep = 20;
inline constexpr int kValve2MinPWM = 20;

struct Logic_Col1 {
    uint8_t Status = 0;         // 0 stopped, 1 running, 2 paused
    uint8_t Mode = 0;           // ModeWaitHeating .. ModeValve3
    uint8_t ControlValves = 0;  // manual valve while stopped or paused: 0 none, 1..3
    int8_t PWM = 0;
    uint8_t CounterPWM = 0;
    uint8_t DelayState = 0;  // DelayNone .. DelaySpiritHold
    int32_t CountDelay = 0;
    double Volume = 0;     // ml per second
    double VolumePWM = 0;  // ml per second through the current valve
    double v0_Volume = 0;
    double v1_Volume = 0;
    double v2_Volume = 0;
    uint8_t v2_CloseState = 0;
};

struct Logic_Col2 {
    uint8_t Work = 0;
};

struct Logic_Col3 {
    uint8_t Work = 0;
    uint8_t PinMax = 0;
    uint8_t PinMin = 0;
    uint8_t OldMax = 0;
    uint8_t OldMin = 0;
};

struct LogicParam {
    uint8_t Alarm = 0;
    Logic_Col1 Col1;
    Logic_Col2 Col2;
    Logic_Col3 Col3;
    uint8_t d6_Pin = 0;
};

struct CrashProg {
    uint8_t Count = 0;
    std::string Err;
};

struct ProgVarRec {
    std::string LogInfo_FileName;
    std::string LogTermo_FileName;
    SensorsRec Sensors;
    LogicParam Logic;
    CrashProg Crash;
    uint8_t IsWin9x = 0;
};

// One entry of the sensor table stored in the settings file.
struct StoredSensor {
    int64_t ID = 0;
    uint8_t Use = 0;
};

// Group [MQTT] of the settings file: remote monitoring through an MQTT broker. It is written
// only once the operator has put it into the file, so that a file without it stays as it was.
struct MqttSettingsRec {
    uint8_t Present = 0;  // the group was in the file: written back on save
    uint8_t Enabled = 0;  // publish (needs Host as well)
    std::string Host;
    int32_t Port = 1883;
    std::string PortText;  // the key's text when it is no port number (Port is then 0)
    std::string User;
    std::string PasswordFile;     // the password lives in this file, readable by its owner only
    std::string Prefix;           // topic prefix; empty: "stillctl/" + the computer's name
    std::string CaFile;           // TLS with the broker's certificate checked against this CA
    uint8_t Discovery = 1;        // Home Assistant discovery messages
    std::string DiscoveryPrefix;  // empty: "homeassistant"
    int32_t Republish = 60;       // s: every value sent again this often, changed or not
    uint8_t PasswordKeySeen = 0;  // a clear-text "Password" key was found; it is never used
};

// Group [Output] of the settings file: which of several output devices of the same kind this
// program drives, for two plants on one computer. Written only once the operator has put it
// into the file, so that a file without it stays as it was.
struct OutputSettingsRec {
    uint8_t Present = 0;      // the group was in the file: written back on save
    int32_t DeviceIndex = 0;  // 0: the first device that opens, 1: the second, ...
    std::string DevicePort;   // USB socket ("1-3.2"); when set, the device there, whatever its index
};

// Group [Web] of the settings file: the read-only page for a phone's browser. Written only once
// the operator has put it into the file, so that a file without it stays as it was.
struct WebSettingsRec {
    uint8_t Present = 0;  // the group was in the file: written back on save
    uint8_t Enabled = 0;  // no listener at all unless set
    std::string Listen = "127.0.0.1";
    int32_t Port = 8080;
    std::string PasswordFile;  // HTTP Basic password in this file, readable by its owner only
};

// The settings file in memory, one member per key, with the built-in defaults.
struct SettingsRec {
    // [Logic]
    int32_t Performance = 1000;
    int32_t TimeStable = 2;
    int32_t DelayMode = 10;
    int16_t TermoNextMode = 740;
    int16_t Col1_MinTermo = 500;
    int32_t MaxVolume_v0 = 10;
    int32_t MaxVolume = 1000;
    uint8_t Valve1_PWM = 100;
    int32_t Valve2_Stable = 4;
    uint8_t Valve3_PWM = 50;
    int16_t Valve3_Termo = 900;
    int16_t Hysteresis_Col3 = 5;
    uint8_t Check_d6 = 1;
    int16_t Termo_d6 = 500;
    int16_t Hysteresis_d6 = 20;
    uint8_t Col1_Auto = 0;
    uint8_t CheckStopColumn = 0;
    // [Log]
    uint8_t InfoShow = 1;
    uint8_t InfoFile = 1;
    uint8_t WarnShow = 1;
    uint8_t WarnFile = 1;
    uint8_t ErrShow = 1;
    uint8_t ErrFile = 1;
    uint8_t AutoScroll = 1;  // message list
    uint8_t CheckSavesSec = 1;
    uint8_t CheckModify = 1;
    uint8_t CheckMaxTermo = 1;
    uint8_t CheckSensorErr = 1;
    int32_t SavesSec = 10;
    uint16_t Modify = 50;
    int16_t MaxTermo = 1000;
    // [Graph]; colours are 0x00BBGGRR
    std::array<int32_t, 9> Color = {0xFFFFFF, 0xC0C0C0, 0x008000, 0x6900D2, 0x0000FF,
                                    0x408000, 0xFF8000, 0xC08000, static_cast<int32_t>(0xFF12E012u)};
    uint8_t NewDay = 1;
    uint8_t GraphAutoScroll = 1;  // key "AutoScroll" of group Graph
    // [Sensor]
    uint8_t NumPort = 0;
    uint8_t Serial = 0;
    std::vector<StoredSensor> Sensors;  // SensorsCount, ID_n, Use_n
    // [WinMain]
    int16_t d1_Limit = 900;
    int16_t d2_Limit = 900;
    int16_t d3_Limit = 800;
    int16_t d4_Limit = 752;
    int16_t d5_LimitMax = 900;
    int16_t d5_LimitMin = 800;
    // [Output]
    OutputSettingsRec Output;
    // [MQTT]
    MqttSettingsRec Mqtt;
    // [Web]
    WebSettingsRec Web;
};

// Columns.
enum Column : int { ColRectification = 0,
                    ColDistillation = 1,
                    ColMash = 2 };

// Column commands.
enum : int {
    CmdStop = 0,
    CmdStart = 1,
    CmdPause = 2,
    CmdSkip = 3,
    CmdBlock = 0x80,  // acts as stop and leaves the column's buttons disabled
};

// Column-1 status.
enum : uint8_t { StatusStopped = 0,
                 StatusRunning = 1,
                 StatusPaused = 2 };

// Sensor roles.
enum : uint8_t {
    RoleNone = 0,
    RoleSafety1 = 1,
    RoleSafety2 = 2,
    RoleColumn = 3,
    RoleStillPot = 4,
    RoleMash = 5,
    RoleSensor6 = 6,
};
inline constexpr int kRoleCount = 7;

// Log levels.
enum : uint8_t { LogInfo = 0,
                 LogWarn = 1,
                 LogErr = 2 };

// Lamp states.
enum : int { LampOff = 2,
             LampAlarm = 3,
             LampOn = 4 };

// Lamps of the main window (the index SetLamp takes).
enum : int {
    LampSafety = 0,   // the safety alarm
    LampSignal = 1,   // only switched off at start
    LampColumn1 = 2,  // column-1 temperature at or above d3_Limit
    LampValve1 = 3,   // valves 1, 2 and 3 of column 1: LampValve1 + valve - 1
    LampValve2 = 4,
    LampValve3 = 5,
    LampColumn2 = 6,    // column 2 running
    LampMashUpper = 7,  // column-3 upper output
    LampMashLower = 8,  // column-3 lower output
};
inline constexpr int kLampCount = 9;

// Names of the roles as the user sees them, by role number.
extern const std::array<const char*, kRoleCount> kRoleNames;

// Display name of a column-1 mode ("" for anything but 0..5).
std::string ModeName(int mode);

// True for the two temperature families.
inline bool IsTermoFamily(uint8_t family) {
    return family == kFamilyDS18S20 || family == kFamilyDS18B20;
}

// The first temperature sensor of the table holding the role, or nullptr.
SensorParam* FindByRole(ProgVarRec& pv, int role);
const SensorParam* FindByRole(const ProgVarRec& pv, int role);

// Usable: found, and not in error. Current: its reading may be trusted now.
inline bool SensorUsable(const SensorParam* s) { return s && !(s->Flag & SensorError); }
inline bool SensorCurrent(const SensorParam* s) { return s && s->UpdateCount > 0; }

// Valve PWM period: the output link advances CounterPWM once per exchange (94 ms) and wraps it
// at 100, so a valve at PWM p is open for the first p of every 100 exchanges (about 9.4 s).
inline constexpr int kPWMPeriod = 100;
inline void AdvanceCounterPWM(Logic_Col1& c) {
    c.CounterPWM = static_cast<uint8_t>((c.CounterPWM + 1) % kPWMPeriod);
}
