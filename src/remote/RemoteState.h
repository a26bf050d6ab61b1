// What the plant shows, as MQTT messages: the retained state topics, the Home Assistant
// discovery messages and the event of one message-log line. Pure functions of the program
// state; no network here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Clock.h"

struct ProgramState;

// Full topic -> payload.
using TopicMap = std::map<std::string, std::string>;

// Topic suffixes under the prefix.
inline constexpr const char* kTopicAvailability = "availability";
inline constexpr const char* kTopicEvent = "event";
// The run token of the controller that publishes under the prefix now (retained).
inline constexpr const char* kTopicHolder = "client";
inline constexpr const char* kPayloadOnline = "online";
inline constexpr const char* kPayloadOffline = "offline";
inline constexpr const char* kPayloadOn = "ON";
inline constexpr const char* kPayloadOff = "OFF";

// Texts of a measuring point that has no value to show.
inline constexpr const char* kPointNoData = "нет данных";      // no port open, or never read
inline constexpr const char* kPointNotAssigned = "не выбран";  // no sensor holds the role
inline constexpr const char* kPointError = "ошибка";           // the sensor has failed

// Topic name of measuring point role 1..6 under "<prefix>/temperature/".
const char* PointSlug(int role);

// "<prefix>/<suffix>".
std::string Topic(const std::string& prefix, const std::string& suffix);

// The retained state of one control tick. A reading that has gone stale keeps the value last
// published (as the window keeps its text) until the sensor is marked failed; `previous` is
// what was published. The output word leaves out the heartbeat bit, which flickers faster than
// anything is sent. No payload is empty: an empty retained message would delete the topic.
TopicMap PlantStateTopics(const ProgramState& s, const std::string& prefix, const TopicMap& previous);

// What the discovery configs depend on beyond the names.
struct DiscoveryOptions {
    // Seconds after which Home Assistant shows an entity unavailable when no value came; the
    // program sends every value again well within it. 0: never.
    int ExpireAfterSec = 0;
    // Measuring points 1..6 that a sensor holds (bit `role`): a point nobody measures gets no
    // entity, which would only ever read unknown.
    uint32_t AssignedRoles = 0x7E;
};

// Home Assistant discovery: config topic -> JSON. nodeId is made of [A-Za-z0-9_-] only.
TopicMap DiscoveryMessages(const std::string& discoveryPrefix, const std::string& nodeId,
                           const std::string& prefix, const DiscoveryOptions& options = {});
// The node id of the discovery topics and the device: the prefix made of [A-Za-z0-9_-], and a
// hash of the whole prefix, so that two prefixes never make one device.
std::string DiscoveryNodeId(const std::string& prefix);
// The node id earlier versions used (the prefix's bytes outside [A-Za-z0-9_-] as "_"): their
// configs are cleared once.
std::string LegacyDiscoveryNodeId(const std::string& prefix);
// A 64-bit FNV-1a hash of the text as hexadecimal digits (at most 16).
std::string PrefixHash(const std::string& text, size_t digits);
// The measuring points that a temperature sensor holds in this state (bit `role`).
uint32_t AssignedRoles(const ProgramState& s);

// One message-log line: {"time": "dd/mm/yyyy hh:ii:ss", "level": 0..2, "text": ...}.
std::string EventPayload(const std::string& text, uint8_t level, const LocalTime& at);
