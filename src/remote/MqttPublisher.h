// The MQTT link: one thread of its own drives libmosquitto (connect, network loop, keep-alive,
// reconnect with back-off) and is the only one that calls it. The main thread hands over what
// changed through a small bounded queue and never waits for the network.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/RemoteState.h"

struct MqttLinkConfig {
    std::string Host;
    int Port = 1883;
    std::string User;      // empty: no user name
    std::string Password;  // used for the connection only; never logged or published
    bool HasPassword = false;
    std::string CaFile;  // non-empty: TLS, the broker's certificate and host name checked
    std::string AvailabilityTopic;
    int KeepAliveSec = 10;
    // The same for every run with this prefix, so that the broker lets one controller at a
    // time publish under it (empty: a random one).
    std::string ClientId;
    // Named in the line that says another controller took the prefix over.
    std::string Prefix;
    // Every retained state topic (and "online") goes out again this often, changed or not, so
    // that a subscriber can tell a live plant from values a broker kept.
    std::chrono::milliseconds RepublishEvery{60000};
    // Where the discovery topics this program may have left on the broker are listed (one a
    // line), so that a later run clears those it no longer wants. Empty: not kept.
    std::filesystem::path DiscoveryRecord;
};

// Back-off between connection attempts: doubled from the first to the last.
inline constexpr std::chrono::milliseconds kReconnectFirst{1000};
inline constexpr std::chrono::milliseconds kReconnectMax{15000};
// Events waiting while the link is down; the oldest go first when it is full.
inline constexpr size_t kMaxQueuedEvents = 256;
// Messages handed to libmosquitto and not yet delivered: nothing more is handed over beyond it.
inline constexpr int kMaxInFlight = 64;

struct MqttLinkStats {
    uint64_t Published = 0;      // messages handed to libmosquitto
    uint64_t EventsDropped = 0;  // events pushed out of a full queue
    uint64_t Connects = 0;       // successful connections
    bool Connected = false;
    bool TakenOver = false;  // another client took our client id: publishing has stopped
};

// The topics listed in a discovery record (empty when there is none).
std::vector<std::string> ReadDiscoveryRecord(const std::filesystem::path& file, bool& found);

class MqttPublisher {
public:
    // log: any thread, never with the password in it (the program passes PostLogMessage).
    using LogFn = std::function<void(const std::string& text, uint8_t level)>;

    MqttPublisher(MqttLinkConfig config, LogFn log);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Sets libmosquitto up and starts the thread. False (with the reason in `why`, Russian)
    // when the library refuses the settings, for example a CA file it cannot load.
    bool Start(std::string& why);

    // Retained messages whose payload changed (full topic -> payload). Any thread; never waits
    // beyond a short lock. Each topic keeps only its latest payload; all of them are sent
    // again after every (re)connection, since a restarted broker may have lost them.
    void SetRetained(const TopicMap& changed);
    // A message that is not retained (a message-log event), queued in order.
    void QueueEvent(const std::string& topic, std::string payload);
    // The discovery configs wanted now, all of them (config topic -> JSON). Those wanted before
    // and no longer, and those of `left` (found in the record at start) that are not wanted,
    // are cleared on the broker with an empty retained message; the record lists what may
    // still be there.
    void SetDiscovery(const TopicMap& wanted, const std::vector<std::string>& left = {});
    // Events pushed out of a full queue and not told yet, once the queue has drained (0 before
    // that); the count starts again from 0.
    uint64_t TakeDroppedEvents();

    // The program has stopped controlling (a fatal error): the queued events and this last one
    // go out, then "offline", and the link ends. Returns at once; never waits for the network.
    void StopNow(const std::string& topic, std::string lastEvent);

    // Publishes "offline" itself, disconnects and ends the thread, waiting at most `wait`.
    // A thread still stuck (a name look-up that hangs) is left to end on its own.
    void Stop(std::chrono::milliseconds wait);

    MqttLinkStats Stats() const;

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    bool started_ = false;
    bool stopped_ = false;
};
