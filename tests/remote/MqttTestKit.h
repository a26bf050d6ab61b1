// A real broker (the Debian mosquitto program) on a free port of 127.0.0.1, started and stopped
// by the test, and a subscriber that records what it hears.
#pragma once

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/TestChild.h"

extern char** environ;

namespace mqtt_test {

using namespace std::chrono_literals;

// A port nobody listens on now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool PortOpen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A program started for the test with the test's environment and `extraEnv`; ended with it.
inline std::unique_ptr<TestChild> Spawn(const std::vector<std::string>& args,
                                        const std::vector<std::string>& extraEnv = {}) {
    ChildStart how;
    how.args = args;
    for (char** e = environ; *e; ++e) how.env.emplace_back(*e);
    for (const auto& e : extraEnv) how.env.push_back(e);
    return std::make_unique<TestChild>(how);
}

// The broker, listening on 127.0.0.1 only. extraConfig: more lines of mosquitto.conf.
class Broker {
public:
    explicit Broker(const TempDir& dir, std::string extraConfig = "")
        : port_(FreePort()), conf_(dir / "mosquitto.conf") {
        WriteFileBytes(conf_, "listener " + std::to_string(port_) + " 127.0.0.1\nlog_dest none\n" +
                                  (extraConfig.find("password_file") == std::string::npos ? "allow_anonymous true\n" : "") +
                                  extraConfig);
        Start();
    }
    ~Broker() { Stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool Start() {
        if (child_) return true;
        child_ = Spawn({MOSQUITTO_BROKER, "-c", conf_.string()});
        for (int i = 0; i < 100 && child_->Running(); ++i) {
            if (PortOpen(port_)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void Stop() {
        if (child_) child_->End(SIGTERM);
        child_.reset();
    }
    // Ends it as a power cut would: it tells nobody anything and publishes no last will.
    void Kill() {
        if (child_) child_->End(SIGKILL);
        child_.reset();
    }
    int Port() const { return port_; }

private:
    int port_;
    std::filesystem::path conf_;
    std::unique_ptr<TestChild> child_;
};

struct Message {
    std::string topic, payload;
    bool retained;
    std::chrono::steady_clock::time_point at;
};

// Subscribes to `filter` and keeps every message; its own libmosquitto thread.
class Subscriber {
public:
    Subscriber(int port, const std::string& filter) : filter_(filter) {
        mosquitto_lib_init();
        m_ = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* obj, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(obj)->filter_.c_str(), 1);
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* obj, const mosquitto_message* msg) {
            auto* self = static_cast<Subscriber*>(obj);
            std::lock_guard<std::mutex> lk(self->mu_);
            self->got_.push_back({msg->topic, std::string(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen)),
                                  msg->retain, std::chrono::steady_clock::now()});
            self->cv_.notify_all();
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* obj, int, int, const int*) {
            auto* self = static_cast<Subscriber*>(obj);
            std::lock_guard<std::mutex> lk(self->mu_);
            self->subscribed_ = true;
            self->cv_.notify_all();
        });
        mosquitto_reconnect_delay_set(m_, 1, 1, false);
        mosquitto_connect_async(m_, "127.0.0.1", port, 10);
        mosquitto_loop_start(m_);
        // Messages that are not retained reach only a subscription that is already in place.
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_for(lk, 10s, [this] { return subscribed_; });
    }
    ~Subscriber() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }
    // Waits until `pred` holds on the messages so far (or the time is up); returns its last value.
    bool WaitFor(const std::function<bool(const std::vector<Message>&)>& pred, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return pred(got_); });
    }
    // The last payload of a topic, "" when none came.
    std::string Last(const std::string& topic) {
        std::lock_guard<std::mutex> lk(mu_);
        for (auto it = got_.rbegin(); it != got_.rend(); ++it)
            if (it->topic == topic) return it->payload;
        return {};
    }
    std::vector<Message> All() {
        std::lock_guard<std::mutex> lk(mu_);
        return got_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lk(mu_);
        got_.clear();
    }

private:
    std::string filter_;
    mosquitto* m_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Message> got_;
    bool subscribed_ = false;
};

// True once `topic` has carried `payload` (at any time).
inline std::function<bool(const std::vector<Message>&)> Heard(const std::string& topic, const std::string& payload) {
    return [=](const std::vector<Message>& all) {
        for (const auto& m : all)
            if (m.topic == topic && m.payload == payload) return true;
        return false;
    };
}

// The last payload of every topic so far.
inline std::map<std::string, std::string> Latest(const std::vector<Message>& all) {
    std::map<std::string, std::string> m;
    for (const auto& x : all) m[x.topic] = x.payload;
    return m;
}

}  // namespace mqtt_test
