// Remote monitoring: the plant's state, published to an MQTT broker for phones and Home
// Assistant, read-only by design. Fed from the control tick and from the message log on the
// main thread; the network is MqttPublisher's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "remote/MqttPublisher.h"
#include "remote/RemoteState.h"

struct Plant;
struct ProgramState;
struct MqttSettingsRec;

inline constexpr int kMqttKeepAliveSec = 10;
// [MQTT] Republish: its bounds, in seconds.
inline constexpr int kMinRepublishSec = 1;
inline constexpr int kMaxRepublishSec = 3600;
// Home Assistant marks a value unavailable after this many periods without it.
inline constexpr int kExpirePeriods = 3;
// The discovery record in the program folder (MqttLinkConfig::DiscoveryRecord).
inline constexpr const char* kDiscoveryRecordName = "mqtt-discovery.txt";
// A CA file larger than this is not a CA file.
inline constexpr uintmax_t kMaxCaFileBytes = 1024 * 1024;
// How long shut-down lets the "offline" message and the disconnection take.
inline constexpr std::chrono::milliseconds kRemoteStopWait{1500};

// What the group [MQTT] resolves to.
struct RemoteConfig {
    MqttLinkConfig Link;
    std::string Prefix;  // without a trailing "/"
    bool Discovery = true;
    std::string DiscoveryPrefix;
    int ExpireAfterSec = 0;  // the discovery configs' expire_after
};

// Resolves the settings: relative file names against the program folder, the default prefix,
// the password from its file. False: not to be started; `warning` says why (empty when
// publishing is simply off). The password never appears in `warning`.
bool ResolveRemoteConfig(const MqttSettingsRec& m, const std::filesystem::path& programDir,
                         const std::string& hostName, RemoteConfig& out, std::string& warning);

class RemoteMonitor {
public:
    // Starts publishing when [MQTT] asks for it; warnings go to the message log. Null when off
    // or when it cannot start. Main thread, once, after the settings are loaded.
    static std::unique_ptr<RemoteMonitor> Start(Plant& p, const std::string& hostName);

    explicit RemoteMonitor(RemoteConfig config, MqttPublisher::LogFn log);
    ~RemoteMonitor();

    bool StartLink(std::string& why);
    // Once per control tick, after it, with the state the tick left: hands over the retained
    // topics that changed.
    void Tick(const ProgramState& s);
    // Every message-log line, as an event.
    void OnLogLine(const std::string& text, uint8_t level, const LocalTime& at);
    // The program has stopped controlling (a fatal error): this line as the last event, then
    // "offline". Returns at once.
    void StopNow(const std::string& text, const LocalTime& at);
    // Shut-down: "offline", then the disconnection, within `wait`.
    void Stop(std::chrono::milliseconds wait = kRemoteStopWait);

    const RemoteConfig& Config() const { return cfg_; }
    MqttLinkStats Stats() const { return link_.Stats(); }

private:
    RemoteConfig cfg_;
    MqttPublisher link_;
    TopicMap published_;           // the state as last handed over
    uint32_t discoveryRoles_ = 0;  // the points the configs handed over were made for
    bool discoverySent_ = false;
    std::vector<std::string> recorded_;  // config topics an earlier run may have left
    std::string eventTopic_;
};
