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

// Home Assistant discovery: config topic -> JSON. nodeId is made of [A-Za-z0-9_-] only.
TopicMap DiscoveryMessages(const std::string& discoveryPrefix, const std::string& nodeId,
                           const std::string& prefix);
// A node id for the discovery topics from the topic prefix.
std::string DiscoveryNodeId(const std::string& prefix);

// One message-log line: {"time": "dd/mm/yyyy hh:ii:ss", "level": 0..2, "text": ...}.
std::string EventPayload(const std::string& text, uint8_t level, const LocalTime& at);
