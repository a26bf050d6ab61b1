#include "remote/MqttPublisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kQos = 1;
// The network loop waits this long for the socket, which is also how soon new data goes out.
constexpr int kLoopWaitMs = 100;
// An orderly shut-down gives the "offline" message and the disconnection this long.
constexpr std::chrono::milliseconds kGoodbyeWait{1000};

std::once_flag g_libInit;

std::string Where(const MqttLinkConfig& c) { return c.Host + ":" + std::to_string(c.Port); }

// Why an attempt failed, in the operator's words (libmosquitto's own texts are English).
// err: the errno of a failed connection.
std::string FailureReason(int rc, int err) {
    if (rc == MOSQ_ERR_ERRNO || err != 0) {
        switch (err) {
            case ECONNREFUSED: return " (соединение отклонено: на этом порту брокер не принимает подключений)";
            case EHOSTUNREACH:
            case ENETUNREACH: return " (узел недоступен)";
            case ETIMEDOUT: return " (узел не отвечает)";
            default: break;
        }
    }
    switch (rc) {
        case MOSQ_ERR_EAI: return " (имя брокера не найдено)";
        case MOSQ_ERR_TLS: return " (ошибка TLS: сертификат брокера не подтверждён)";
        case MOSQ_ERR_KEEPALIVE: return " (брокер не отвечает)";
        default: return "";
    }
}

// The errno of a connection that has failed while libmosquitto still waits on it (with TLS a
// refused TCP connection stays "connecting" until the keep-alive runs out, and is then called
// a broker that does not answer); 0 while it is pending or up. hint: errno after the attempt.
int FailedConnection(int fd, int hint) {
#ifndef _WIN32
    if (fd < 0) return 0;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLERR | POLLHUP))) return 0;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return 0;
    int err = 0;
    socklen_t errLen = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
    return err ? err : hint ? hint
                            : ECONNREFUSED;
#else
    (void)fd;
    (void)hint;
    return 0;
#endif
}

// The broker's answer to a connection, MQTT 3.1.1 return codes and 5.0 reason codes alike.
std::string RefusalReason(int rc) {
    switch (rc) {
        case 1:
        case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION: return "неподдерживаемая версия протокола";
        case 2:
        case MQTT_RC_CLIENTID_NOT_VALID: return "идентификатор клиента отклонён";
        case 3:
        case MQTT_RC_SERVER_UNAVAILABLE:
        case MQTT_RC_SERVER_BUSY: return "брокер недоступен";
        case 4:
        case MQTT_RC_BAD_USERNAME_OR_PASSWORD: return "неверное имя пользователя или пароль";
        case 5:
        case MQTT_RC_NOT_AUTHORIZED: return "нет прав (проверьте имя пользователя и пароль)";
        case MQTT_RC_BANNED: return "клиент запрещён на брокере";
        default: return "код " + std::to_string(rc);
    }
}

// A broker that speaks only MQTT 3.1.1 answers a 5.0 connection with one of these.
bool ProtocolRefused(int rc) { return rc == 1 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION; }

// The record: written whole beside itself, then put in its place, so that a crash leaves the
// old list or the new one, never half of one.
void WriteRecord(const std::filesystem::path& file, const std::set<std::string>& topics) {
    std::filesystem::path tmp = file;
    tmp += ".new";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return;
        for (const std::string& t : topics) f << t << '\n';
        f.flush();
        if (!f) return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
}

void Wipe(std::string& s) {
    volatile char* v = s.data();
    for (size_t i = 0; i < s.size(); ++i) v[i] = 0;
    s.clear();
}

// A number of this run: the value of the holder topic that tells this controller from another
// with the same prefix.
std::string RunToken() {
    std::random_device rd;
    const uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                       static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
    return hex;
}

// What the look at the holder topic found (the probe client's callbacks write it).
struct ProbeSeen {
    std::string topic;
    bool connected = false, refused = false, subscribed = false, heard = false;
    Steady::time_point subscribedAt;
    std::string holder;
};

// How long the look waits for the retained holder after the subscription is confirmed.
constexpr std::chrono::milliseconds kProbeRetainedWait{500};
constexpr std::chrono::milliseconds kProbeLimit{3000};

}  // namespace

struct MqttPublisher::Shared {
    MqttLinkConfig cfg;
    LogFn log;
    mosquitto* mosq = nullptr;
    mosquitto* probe = nullptr;  // looks who holds the prefix before a reconnection
    ProbeSeen probeSeen;
    std::string holderTopic;  // <prefix>/client: the token of the controller connected now
    std::string token;

    // Guarded by m: what the main thread hands over, and what it reads back.
    std::mutex m;
    std::condition_variable cv;
    TopicMap retained;            // the latest payload of every retained topic
    std::set<std::string> dirty;  // retained topics still to be sent
    std::deque<std::pair<std::string, std::string>> events;
    std::set<std::string> periodic;   // state topics, sent again every RepublishEvery
    std::set<std::string> discovery;  // config topics wanted now
    std::set<std::string> clearing;   // config topics whose empty payload is still to be acknowledged
    bool recordDirty = false;
    uint64_t droppedUntold = 0;
    bool stop = false;
    bool stopNow = false;  // a fatal error: the events, "offline" and the end
    bool finished = false;
    MqttLinkStats stats;

    // The network thread's own (callbacks run on it, inside mosquitto_loop).
    bool connected = false;
    bool everConnected = false;
    bool failureReported = false;
    bool refusalReported = false;
    bool stopping = false;
    bool sendOnline = false;
    bool takenOver = false;
    bool lookFirst = false;  // the broker dropped us: someone may have taken our client id
    bool retryNow = false;
    int protocol = MQTT_PROTOCOL_V5;
    int connectErrno = 0;  // errno after the last connection attempt
    int inFlight = 0;
    std::map<int, std::string> clearMids;  // message id -> config topic being cleared
    std::chrono::milliseconds delay = kReconnectFirst;
    Steady::time_point nextRepublish;

    void Log(const std::string& text, uint8_t level) {
        if (log) log(text, level);
    }

    void OnConnect(int rc) {
        if (rc != 0 && ProtocolRefused(rc) && protocol == MQTT_PROTOCOL_V5) {
            // An older broker: 3.1.1 works too, only a take-over then goes unnoticed.
            protocol = MQTT_PROTOCOL_V311;
            mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
            retryNow = true;
            return;
        }
        if (rc != 0) {
            if (!refusalReported) Log("MQTT брокер " + Where(cfg) + " отклонил подключение: " + RefusalReason(rc), 1);
            refusalReported = true;
            return;
        }
        connected = true;
        sendOnline = true;
        inFlight = 0;
        clearMids.clear();
        nextRepublish = Steady::now() + cfg.RepublishEvery;
        delay = kReconnectFirst;
        Log((everConnected ? "Восстановлена связь с MQTT брокером " : "Установлена связь с MQTT брокером ") + Where(cfg), 0);
        everConnected = true;
        failureReported = false;
        refusalReported = false;
        std::lock_guard<std::mutex> lk(m);
        // A broker that was restarted may have lost every retained message.
        for (const auto& [topic, payload] : retained) dirty.insert(topic);
        ++stats.Connects;
        stats.Connected = true;
    }

    void OnDisconnect(int reason = -1) {
        // A broker that says so (5.0, and one that gets the packet out before it closes).
        if (reason == MQTT_RC_SESSION_TAKEN_OVER && !stopping && !takenOver) GiveWay();
        if (!connected) return;
        connected = false;
        if (!stopping && !cfg.ClientId.empty()) lookFirst = true;
        {
            std::lock_guard<std::mutex> lk(m);
            stats.Connected = false;
        }
        if (!stopping) Log("Потеряна связь с MQTT брокером " + Where(cfg), 1);
    }

    void AttemptFailed(int rc, int err = 0) {
        // One line while it has never worked; after a loss the "lost" line has said it all.
        if (retryNow || everConnected || failureReported || refusalReported) return;
        failureReported = true;
        Log("Нет связи с MQTT брокером " + Where(cfg) + FailureReason(rc, err), 1);
    }

    bool Publish(const std::string& topic, const std::string& payload, bool retain, int* mid = nullptr) {
        const int rc = mosquitto_publish(mosq, mid, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), kQos, retain);
        if (rc != MOSQ_ERR_SUCCESS) return false;
        ++inFlight;
        return true;
    }

    void OnPublished(int mid) {
        inFlight = std::max(0, inFlight - 1);
        const auto it = clearMids.find(mid);
        if (it == clearMids.end()) return;
        std::lock_guard<std::mutex> lk(m);
        // Gone from the broker, unless it has been wanted again meanwhile.
        if (clearing.erase(it->second) && !discovery.count(it->second)) {
            retained.erase(it->second);
            recordDirty = true;
        }
        clearMids.erase(it);
    }

    // Every state topic again, and "online": a subscriber that hears nothing for a few periods
    // knows the plant is gone, whatever the broker kept.
    void RepublishIfDue() {
        if (cfg.RepublishEvery.count() <= 0 || Steady::now() < nextRepublish) return;
        nextRepublish = Steady::now() + cfg.RepublishEvery;
        sendOnline = true;
        std::lock_guard<std::mutex> lk(m);
        for (const std::string& t : periodic) dirty.insert(t);
    }

    void WriteRecordIfDirty() {
        if (cfg.DiscoveryRecord.empty()) return;
        std::set<std::string> topics;
        {
            std::lock_guard<std::mutex> lk(m);
            if (!recordDirty) return;
            recordDirty = false;
            topics = discovery;
            topics.insert(clearing.begin(), clearing.end());
        }
        WriteRecord(cfg.DiscoveryRecord, topics);
    }

    // Hands libmosquitto as much as the in-flight bound allows: the birth message, then the
    // retained topics that changed, then the events in order.
    void Drain() {
        if (sendOnline && inFlight + 1 < kMaxInFlight) {
            sendOnline = false;
            if (!cfg.ClientId.empty()) Publish(holderTopic, token, true);
            Publish(cfg.AvailabilityTopic, kPayloadOnline, true);
        }
        std::vector<std::pair<std::string, std::string>> retainedOut, eventsOut;
        std::set<std::string> clears;
        {
            std::lock_guard<std::mutex> lk(m);
            int room = kMaxInFlight - inFlight;
            while (room > 0 && !dirty.empty()) {
                auto it = dirty.begin();
                retainedOut.emplace_back(*it, retained[*it]);
                if (clearing.count(*it)) clears.insert(*it);
                dirty.erase(it);
                --room;
            }
            while (room > 0 && !events.empty()) {
                eventsOut.push_back(std::move(events.front()));
                events.pop_front();
                --room;
            }
        }
        uint64_t n = 0;
        for (const auto& [t, pl] : retainedOut) {
            int mid = 0;
            const bool sent = Publish(t, pl, true, &mid);
            n += sent;
            if (sent && clears.count(t)) clearMids[mid] = t;
        }
        for (const auto& [t, pl] : eventsOut) n += Publish(t, pl, false);
        if (n) {
            std::lock_guard<std::mutex> lk(m);
            stats.Published += n;
        }
    }

    bool StopAsked() {
        std::lock_guard<std::mutex> lk(m);
        return stop || takenOver;
    }

    bool EventsLeft() {
        std::lock_guard<std::mutex> lk(m);
        return !events.empty();
    }

    // A fatal error: what is queued goes out first (within a bound), then the goodbye.
    void FlushEvents() {
        const auto deadline = Steady::now() + kGoodbyeWait;
        while (connected && Steady::now() < deadline && (EventsLeft() || inFlight > 0)) {
            Drain();
            if (mosquitto_loop(mosq, 20, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }

    void Goodbye() {
        stopping = true;
        // Taken over: the availability topic is the other controller's now.
        if (!connected || takenOver) return;
        Publish(cfg.AvailabilityTopic, kPayloadOffline, true);
        mosquitto_disconnect(mosq);
        const auto deadline = Steady::now() + kGoodbyeWait;
        while (mosquitto_socket(mosq) >= 0 && Steady::now() < deadline) {
            if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }

    // 1: another controller holds the prefix now; 0: nobody or this one; -1: no answer.
    int LookWhoHoldsThePrefix() {
        probeSeen = ProbeSeen{};
        probeSeen.topic = holderTopic;
        if (mosquitto_connect_async(probe, cfg.Host.c_str(), cfg.Port, cfg.KeepAliveSec) != MOSQ_ERR_SUCCESS) return -1;
        const auto deadline = Steady::now() + kProbeLimit;
        while (Steady::now() < deadline && !probeSeen.refused && !probeSeen.heard &&
               !(probeSeen.subscribed && Steady::now() >= probeSeen.subscribedAt + kProbeRetainedWait)) {
            if (mosquitto_loop(probe, 50, 1) != MOSQ_ERR_SUCCESS) break;
            if (StopAsked() || StopNowAsked()) break;
        }
        const bool answered = probeSeen.heard || probeSeen.subscribed;
        mosquitto_disconnect(probe);
        for (int i = 0; i < 5 && mosquitto_socket(probe) >= 0; ++i) mosquitto_loop(probe, 20, 1);
        if (!answered) return -1;
        return probeSeen.heard && !probeSeen.holder.empty() && probeSeen.holder != token ? 1 : 0;
    }

    void GiveWay() {
        // Coming back would push the other controller off in turn, and each would mark the
        // other "offline": give way, once, and say why.
        takenOver = true;
        Log("Другая программа подключилась к MQTT брокеру " + Where(cfg) + " с тем же префиксом тем \"" + cfg.Prefix +
                "\": публикация MQTT остановлена. Задайте каждой установке свой префикс (Prefix в группе [MQTT] Setting.ini)",
            2);
        std::lock_guard<std::mutex> lk(m);
        stats.TakenOver = true;
    }

    bool StopNowAsked() {
        std::lock_guard<std::mutex> lk(m);
        return stopNow;
    }

    void Run() {
        auto nextAttempt = Steady::now();
        while (!StopAsked()) {
            WriteRecordIfDirty();
            if (StopNowAsked()) {
                // Without a connection there is nobody to tell: the broker's last will says it
                // once the process is gone.
                FlushEvents();
                break;
            }
            if (mosquitto_socket(mosq) < 0) {
                if (retryNow) {
                    retryNow = false;
                    nextAttempt = Steady::now();
                }
                if (Steady::now() < nextAttempt) {
                    std::unique_lock<std::mutex> lk(m);
                    cv.wait_until(lk, nextAttempt, [this] { return stop || stopNow; });
                    continue;
                }
                if (lookFirst && probe) {
                    // Dropped by the broker: if another controller now holds our client id, our
                    // connecting would push it off. Look first, through a client of another id.
                    const int holder = LookWhoHoldsThePrefix();
                    if (holder == 1) {
                        GiveWay();
                        break;
                    }
                    if (holder < 0) {
                        AttemptFailed(MOSQ_ERR_NO_CONN);
                        nextAttempt = Steady::now() + delay;
                        delay = std::min(delay * 2, kReconnectMax);
                        continue;
                    }
                    lookFirst = false;
                }
                // Non-blocking: the connection completes inside mosquitto_loop below. The name
                // look-up does block, here on this thread only.
                errno = 0;
                const int rc = mosquitto_connect_async(mosq, cfg.Host.c_str(), cfg.Port, cfg.KeepAliveSec);
                connectErrno = errno;
                if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) < 0) {
                    AttemptFailed(rc, rc == MOSQ_ERR_ERRNO ? connectErrno : 0);
                    nextAttempt = Steady::now() + delay;
                    delay = std::min(delay * 2, kReconnectMax);
                    continue;
                }
#ifndef _WIN32
                // A program image that replaces this one (the box of a fatal signal) must not
                // keep the connection open: the broker then tells "offline" at once.
                const int fd = mosquitto_socket(mosq);
                if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
#endif
            }
            const int rc = mosquitto_loop(mosq, kLoopWaitMs, 1);
            if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) < 0) {
                // The disconnect callback has already spoken if a connection was lost.
                OnDisconnect();
                AttemptFailed(rc);
                nextAttempt = Steady::now() + delay;
                delay = std::min(delay * 2, kReconnectMax);
                continue;
            }
            if (!connected) {
                if (const int err = FailedConnection(mosquitto_socket(mosq), connectErrno)) {
#ifndef _WIN32
                    shutdown(mosquitto_socket(mosq), SHUT_RDWR);
#endif
                    for (int i = 0; i < 5 && mosquitto_socket(mosq) >= 0; ++i) mosquitto_loop(mosq, 10, 1);
                    AttemptFailed(MOSQ_ERR_ERRNO, err);
                    nextAttempt = Steady::now() + delay;
                    delay = std::min(delay * 2, kReconnectMax);
                    continue;
                }
            }
            if (connected) {
                RepublishIfDue();
                Drain();
            }
        }
        WriteRecordIfDirty();
        Goodbye();
        mosquitto_destroy(mosq);
        mosq = nullptr;
        if (probe) mosquitto_destroy(probe);
        probe = nullptr;
        std::lock_guard<std::mutex> lk(m);
        finished = true;
        stats.Connected = false;
        cv.notify_all();
    }
};

MqttPublisher::MqttPublisher(MqttLinkConfig config, LogFn log) : s_(std::make_shared<Shared>()) {
    s_->cfg = std::move(config);
    s_->log = std::move(log);
}

MqttPublisher::~MqttPublisher() { Stop(std::chrono::milliseconds(2000)); }

// The credentials and TLS of the link on one client; rc of the first call that refused.
int Configure(mosquitto* m, const MqttLinkConfig& c) {
    int rc = MOSQ_ERR_SUCCESS;
    if (!c.User.empty()) rc = mosquitto_username_pw_set(m, c.User.c_str(), c.HasPassword ? c.Password.c_str() : nullptr);
    if (rc == MOSQ_ERR_SUCCESS && !c.CaFile.empty()) {
        // The broker's certificate must chain to this CA and name the host we asked for.
        rc = mosquitto_tls_set(m, c.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, false);
    }
    return rc;
}

bool MqttPublisher::Start(std::string& why) {
    if (started_) return true;
    std::call_once(g_libInit, [] { mosquitto_lib_init(); });
    Shared& s = *s_;
    s.mosq = mosquitto_new(s.cfg.ClientId.empty() ? nullptr : s.cfg.ClientId.c_str(), true, &s);
    // The look at who holds the prefix goes through a client of its own, with a random id:
    // connecting with ours would push the holder off.
    if (!s.cfg.ClientId.empty()) s.probe = mosquitto_new(nullptr, true, &s.probeSeen);
    if (!s.mosq || (!s.cfg.ClientId.empty() && !s.probe)) {
        why = "не удалось создать клиента MQTT";
        Wipe(s.cfg.Password);
        if (s.mosq) mosquitto_destroy(s.mosq);
        s.mosq = nullptr;
        return false;
    }
    // 5.0 where the broker has it; see OnConnect for the older ones.
    mosquitto_int_option(s.mosq, MOSQ_OPT_PROTOCOL_VERSION, s.protocol);
    int rc = Configure(s.mosq, s.cfg);
    if (rc == MOSQ_ERR_SUCCESS && s.probe) rc = Configure(s.probe, s.cfg);
    // libmosquitto keeps its own copies for the reconnections; ours goes.
    Wipe(s.cfg.Password);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(s.mosq, s.cfg.AvailabilityTopic.c_str(), static_cast<int>(std::strlen(kPayloadOffline)),
                                kPayloadOffline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = !s.cfg.CaFile.empty() && rc != MOSQ_ERR_INVAL ? "не удалось прочитать файл сертификата CA " + s.cfg.CaFile
                                                            : "недопустимые настройки MQTT";
        mosquitto_destroy(s.mosq);
        s.mosq = nullptr;
        if (s.probe) mosquitto_destroy(s.probe);
        s.probe = nullptr;
        return false;
    }
    s.holderTopic = Topic(s.cfg.Prefix.empty() ? std::string("stillctl") : s.cfg.Prefix, kTopicHolder);
    s.token = RunToken();
    mosquitto_connect_callback_set(s.mosq, [](mosquitto*, void* obj, int r) { static_cast<Shared*>(obj)->OnConnect(r); });
    mosquitto_disconnect_callback_set(s.mosq, [](mosquitto*, void* obj, int rc) { static_cast<Shared*>(obj)->OnDisconnect(rc); });
    mosquitto_publish_callback_set(s.mosq, [](mosquitto*, void* obj, int mid) { static_cast<Shared*>(obj)->OnPublished(mid); });
    if (s.probe) {
        mosquitto_connect_callback_set(s.probe, [](mosquitto* m, void* obj, int r) {
            auto* seen = static_cast<ProbeSeen*>(obj);
            seen->connected = r == 0;
            if (r == 0) mosquitto_subscribe(m, nullptr, seen->topic.c_str(), kQos);
            else seen->refused = true;
        });
        mosquitto_subscribe_callback_set(s.probe, [](mosquitto*, void* obj, int, int, const int*) {
            auto* seen = static_cast<ProbeSeen*>(obj);
            seen->subscribed = true;
            seen->subscribedAt = Steady::now();
        });
        mosquitto_message_callback_set(s.probe, [](mosquitto*, void* obj, const mosquitto_message* msg) {
            auto* seen = static_cast<ProbeSeen*>(obj);
            seen->holder.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(std::max(0, msg->payloadlen)));
            seen->heard = true;
        });
    }
    // The thread holds the shared state: if shut-down has to leave it behind, it still has
    // everything it touches.
    std::thread([sp = s_] { sp->Run(); }).detach();
    started_ = true;
    return true;
}

void MqttPublisher::SetRetained(const TopicMap& changed) {
    if (changed.empty()) return;
    std::lock_guard<std::mutex> lk(s_->m);
    for (const auto& [topic, payload] : changed) {
        s_->retained[topic] = payload;
        s_->dirty.insert(topic);
        s_->periodic.insert(topic);
    }
}

void MqttPublisher::SetDiscovery(const TopicMap& wanted, const std::vector<std::string>& left) {
    Shared& s = *s_;
    std::lock_guard<std::mutex> lk(s.m);
    std::set<std::string> now;
    for (const auto& [topic, payload] : wanted) {
        now.insert(topic);
        s.clearing.erase(topic);
        auto it = s.retained.find(topic);
        if (it == s.retained.end() || it->second != payload) {
            s.retained[topic] = payload;
            s.dirty.insert(topic);
        }
    }
    std::vector<std::string> gone(left);
    for (const std::string& t : s.discovery)
        if (!now.count(t)) gone.push_back(t);
    for (const std::string& t : gone) {
        if (now.count(t)) continue;
        // An empty retained message deletes the config, and with it the entity.
        s.retained[t] = std::string();
        s.clearing.insert(t);
        s.dirty.insert(t);
    }
    if (now != s.discovery || !gone.empty()) s.recordDirty = true;
    s.discovery = std::move(now);
    s.cv.notify_all();
}

uint64_t MqttPublisher::TakeDroppedEvents() {
    std::lock_guard<std::mutex> lk(s_->m);
    if (!s_->events.empty() || !s_->stats.Connected) return 0;
    const uint64_t n = s_->droppedUntold;
    s_->droppedUntold = 0;
    return n;
}

void MqttPublisher::StopNow(const std::string& topic, std::string lastEvent) {
    if (!started_ || stopped_) return;
    std::lock_guard<std::mutex> lk(s_->m);
    if (!lastEvent.empty()) s_->events.emplace_back(topic, std::move(lastEvent));
    s_->stopNow = true;
    s_->cv.notify_all();
}

void MqttPublisher::QueueEvent(const std::string& topic, std::string payload) {
    std::lock_guard<std::mutex> lk(s_->m);
    if (s_->events.size() >= kMaxQueuedEvents) {
        s_->events.pop_front();
        ++s_->stats.EventsDropped;
        ++s_->droppedUntold;
    }
    s_->events.emplace_back(topic, std::move(payload));
}

void MqttPublisher::Stop(std::chrono::milliseconds wait) {
    if (!started_ || stopped_) return;
    stopped_ = true;
    std::unique_lock<std::mutex> lk(s_->m);
    s_->stop = true;
    s_->cv.notify_all();
    s_->cv.wait_for(lk, wait, [this] { return s_->finished; });
}

MqttLinkStats MqttPublisher::Stats() const {
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->stats;
}

std::vector<std::string> ReadDiscoveryRecord(const std::filesystem::path& file, bool& found) {
    std::vector<std::string> topics;
    std::ifstream f(file, std::ios::binary);
    found = static_cast<bool>(f);
    std::string line;
    // A config topic is short; a record that is not one of ours is not read beyond a bound.
    constexpr size_t kMaxTopics = 1000;
    while (found && topics.size() < kMaxTopics && std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only config topics: the record never makes the program clear anything else.
        if (line.size() > 7 && line.compare(line.size() - 7, 7, "/config") == 0 &&
            mosquitto_pub_topic_check2(line.c_str(), line.size()) == MOSQ_ERR_SUCCESS)
            topics.push_back(line);
    }
    return topics;
}
