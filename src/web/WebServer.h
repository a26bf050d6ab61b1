// The read-only phone page: an HTTP server on a thread of its own (Qt's HTTP server module
// parses the requests; the connections, their bounds and the answers are ours). The main
// thread hands over what changed once per control tick and never waits on a client.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "web/WebState.h"

struct WebFeed;

struct WebConfig {
    std::string Listen = "127.0.0.1";
    uint16_t Port = 8080;  // 0: any free port (tests)
    std::string Password;  // HTTP Basic; empty: none asked
};

// Bounds of a server on a network.
struct WebLimits {
    int MaxConnections = 32;  // at once, event streams included; one more is answered 503
    int MaxStreams = 16;      // event streams at once
    // A request line and headers longer than this are answered 431 and the connection closed.
    int MaxRequestBytes = 8192;
    // Each request must have arrived whole within this time of the connection's start or of
    // the previous answer, so a slow or idle client does not hold a slot for ever.
    std::chrono::milliseconds RequestDeadline{10000};
    // An event stream whose reader has let this much pile up is dropped.
    int64_t MaxStreamBacklog = 512 * 1024;
};

struct WebStats {
    int Connections = 0;
    int Streams = 0;
    uint64_t Requests = 0;
    uint64_t Refused = 0;  // over a bound at the door: 503
    uint64_t Dropped = 0;  // closed by the server: too slow, too long, too much unread
};

inline constexpr std::chrono::milliseconds kWebStopWait{2000};

class WebServer {
public:
    explicit WebServer(WebConfig config, WebLimits limits = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts the thread and listens. False: nothing listens; why says so.
    bool Start(std::string& why);
    uint16_t Port() const { return port_; }

    // Main thread, once per control tick: the state now (only a view that changed is copied).
    void Publish(const WebView& view);
    // Main thread: one message-log line; new seconds of the temperature history, and whether
    // the history began anew before them (a new day).
    void AddLogLine(const std::string& text, uint8_t level, const LocalTime& at);
    void AddSamples(std::vector<WebSample> samples, bool restarted);

    // Closes every connection and ends the thread within `wait`.
    void Stop(std::chrono::milliseconds wait = kWebStopWait);
    WebStats Stats() const;

private:
    WebConfig cfg_;
    WebLimits limits_;
    std::shared_ptr<WebFeed> feed_;
    std::thread thread_;
    std::future<void> ended_;
    bool running_ = false;
    uint16_t port_ = 0;
    WebView last_;
    bool published_ = false;
};

// The answer to a password given with HTTP Basic: true when `authorization` (the header's
// value) carries `password` (any user name). Compared in constant time.
bool WebPasswordMatches(const std::string& authorization, const std::string& password);
