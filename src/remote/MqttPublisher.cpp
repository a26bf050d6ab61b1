#include "remote/MqttPublisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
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
std::string FailureReason(int rc) {
    switch (rc) {
        case MOSQ_ERR_EAI: return " (имя брокера не найдено)";
        case MOSQ_ERR_TLS: return " (ошибка TLS: сертификат брокера не подтверждён)";
        case MOSQ_ERR_KEEPALIVE: return " (брокер не отвечает)";
        default: return "";
    }
}

std::string RefusalReason(int rc) {
    switch (rc) {
        case 1: return "неподдерживаемая версия протокола";
        case 2: return "идентификатор клиента отклонён";
        case 3: return "брокер недоступен";
        case 4: return "неверное имя пользователя или пароль";
        case 5: return "нет прав (проверьте имя пользователя и пароль)";
        default: return "код " + std::to_string(rc);
    }
}

void Wipe(std::string& s) {
    volatile char* v = s.data();
    for (size_t i = 0; i < s.size(); ++i) v[i] = 0;
    s.clear();
}

}  // namespace

struct MqttPublisher::Shared {
    MqttLinkConfig cfg;
    LogFn log;
    mosquitto* mosq = nullptr;

    // Guarded by m: what the main thread hands over, and what it reads back.
    std::mutex m;
    std::condition_variable cv;
    TopicMap retained;            // the latest payload of every retained topic
    std::set<std::string> dirty;  // retained topics still to be sent
    std::deque<std::pair<std::string, std::string>> events;
    bool stop = false;
    bool finished = false;
    MqttLinkStats stats;

    // The network thread's own (callbacks run on it, inside mosquitto_loop).
    bool connected = false;
    bool everConnected = false;
    bool failureReported = false;
    bool refusalReported = false;
    bool stopping = false;
    bool sendOnline = false;
    int inFlight = 0;
    std::chrono::milliseconds delay = kReconnectFirst;

    void Log(const std::string& text, uint8_t level) {
        if (log) log(text, level);
    }

    void OnConnect(int rc) {
        if (rc != 0) {
            if (!refusalReported) Log("MQTT брокер " + Where(cfg) + " отклонил подключение: " + RefusalReason(rc), 1);
            refusalReported = true;
            return;
        }
        connected = true;
        sendOnline = true;
        inFlight = 0;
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

    void OnDisconnect() {
        if (!connected) return;
        connected = false;
        {
            std::lock_guard<std::mutex> lk(m);
            stats.Connected = false;
        }
        if (!stopping) Log("Потеряна связь с MQTT брокером " + Where(cfg), 1);
    }

    void AttemptFailed(int rc) {
        // One line while it has never worked; after a loss the "lost" line has said it all.
        if (everConnected || failureReported || refusalReported) return;
        failureReported = true;
        Log("Нет связи с MQTT брокером " + Where(cfg) + FailureReason(rc), 1);
    }

    bool Publish(const std::string& topic, const std::string& payload, bool retain) {
        const int rc = mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), kQos, retain);
        if (rc != MOSQ_ERR_SUCCESS) return false;
        ++inFlight;
        return true;
    }

    // Hands libmosquitto as much as the in-flight bound allows: the birth message, then the
    // retained topics that changed, then the events in order.
    void Drain() {
        if (sendOnline && inFlight < kMaxInFlight) {
            sendOnline = false;
            Publish(cfg.AvailabilityTopic, kPayloadOnline, true);
        }
        std::vector<std::pair<std::string, std::string>> retainedOut, eventsOut;
        {
            std::lock_guard<std::mutex> lk(m);
            int room = kMaxInFlight - inFlight;
            while (room > 0 && !dirty.empty()) {
                auto it = dirty.begin();
                retainedOut.emplace_back(*it, retained[*it]);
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
        for (const auto& [t, pl] : retainedOut) n += Publish(t, pl, true);
        for (const auto& [t, pl] : eventsOut) n += Publish(t, pl, false);
        if (n) {
            std::lock_guard<std::mutex> lk(m);
            stats.Published += n;
        }
    }

    bool StopAsked() {
        std::lock_guard<std::mutex> lk(m);
        return stop;
    }

    void Goodbye() {
        stopping = true;
        if (!connected) return;
        Publish(cfg.AvailabilityTopic, kPayloadOffline, true);
        mosquitto_disconnect(mosq);
        const auto deadline = Steady::now() + kGoodbyeWait;
        while (mosquitto_socket(mosq) >= 0 && Steady::now() < deadline) {
            if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }

    void Run() {
        auto nextAttempt = Steady::now();
        while (!StopAsked()) {
            if (mosquitto_socket(mosq) < 0) {
                if (Steady::now() < nextAttempt) {
                    std::unique_lock<std::mutex> lk(m);
                    cv.wait_until(lk, nextAttempt, [this] { return stop; });
                    continue;
                }
                // Non-blocking: the connection completes inside mosquitto_loop below. The name
                // look-up does block, here on this thread only.
                const int rc = mosquitto_connect_async(mosq, cfg.Host.c_str(), cfg.Port, cfg.KeepAliveSec);
                if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) < 0) {
                    AttemptFailed(rc);
                    nextAttempt = Steady::now() + delay;
                    delay = std::min(delay * 2, kReconnectMax);
                    continue;
                }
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
            if (connected) Drain();
        }
        Goodbye();
        mosquitto_destroy(mosq);
        mosq = nullptr;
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

bool MqttPublisher::Start(std::string& why) {
    if (started_) return true;
    std::call_once(g_libInit, [] { mosquitto_lib_init(); });
    Shared& s = *s_;
    // A random client id: two controllers on one broker never push each other off.
    s.mosq = mosquitto_new(nullptr, true, &s);
    if (!s.mosq) {
        why = "не удалось создать клиента MQTT";
        Wipe(s.cfg.Password);
        return false;
    }
    mosquitto_int_option(s.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    int rc = MOSQ_ERR_SUCCESS;
    if (!s.cfg.User.empty())
        rc = mosquitto_username_pw_set(s.mosq, s.cfg.User.c_str(), s.cfg.HasPassword ? s.cfg.Password.c_str() : nullptr);
    // libmosquitto keeps its own copy for the reconnections; ours goes.
    Wipe(s.cfg.Password);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(s.mosq, s.cfg.AvailabilityTopic.c_str(), static_cast<int>(std::strlen(kPayloadOffline)),
                                kPayloadOffline, kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = "недопустимые настройки MQTT";
    } else if (!s.cfg.CaFile.empty()) {
        // The broker's certificate must chain to this CA and name the host we asked for.
        rc = mosquitto_tls_set(s.mosq, s.cfg.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(s.mosq, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(s.mosq, false);
        if (rc != MOSQ_ERR_SUCCESS) why = "не удалось прочитать файл сертификата CA " + s.cfg.CaFile;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(s.mosq);
        s.mosq = nullptr;
        return false;
    }
    mosquitto_connect_callback_set(s.mosq, [](mosquitto*, void* obj, int r) { static_cast<Shared*>(obj)->OnConnect(r); });
    mosquitto_disconnect_callback_set(s.mosq, [](mosquitto*, void* obj, int) { static_cast<Shared*>(obj)->OnDisconnect(); });
    mosquitto_publish_callback_set(s.mosq, [](mosquitto*, void* obj, int) {
        Shared* sh = static_cast<Shared*>(obj);
        sh->inFlight = std::max(0, sh->inFlight - 1);
    });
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
    }
}

void MqttPublisher::QueueEvent(const std::string& topic, std::string payload) {
    std::lock_guard<std::mutex> lk(s_->m);
    if (s_->events.size() >= kMaxQueuedEvents) {
        s_->events.pop_front();
        ++s_->stats.EventsDropped;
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
