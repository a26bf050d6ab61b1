/*
 * Turns the MQTT settings into a checked link configuration, then feeds the link with plant state,
 * discovery configs and log events. ResolveRemoteConfig refuses settings it cannot use and gives a
 * warning; Start logs that warning and returns null, or builds the monitor and starts its link.
 * After that, Tick compares the new topics with published_ and hands over the differences, while
 * log lines go to the same link as events. StartLink has to run before the first Tick, because it
 * loads the recorded discovery topics that Tick passes on once.
 */
#include "remote/Remote.h"

#include <mosquitto.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

#include "core/ConstStruct.h"
#include "core/Display.h"
#include "core/Plant.h"
#include "core/SettingsMqtt.h"
#include "core/Utf8Path.h"
#include "log/Log.h"
#include "core/PasswordFile.h"

namespace fs = std::filesystem;

namespace {

// A computer name as one level of a topic: wildcards and separators would change its meaning.
std::string TopicLevel(const std::string& s) {
    std::string out;
    // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from counting as
    // control characters. "lab/pc+1" becomes "lab_pc_1".
    for (char c : s) out += (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    return out.empty() ? "stillctl" : out;
}

// A prefix to publish under: no wildcards, valid UTF-8, not one of the broker's "$" topics.
bool UsablePrefix(std::string& prefix) {
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // The trailing slashes are cut in the caller's string, so "still//" goes on as "still", while
    // "/" ends up empty and is refused here.
    if (prefix.empty() || prefix.front() == '$') return false;
    return mosquitto_pub_topic_check2(prefix.c_str(), prefix.size()) == MOSQ_ERR_SUCCESS &&
           mosquitto_validate_utf8(prefix.c_str(), static_cast<int>(prefix.size())) == MOSQ_ERR_SUCCESS;
}

// Starts with a full stop, so the text put before it must end without one.
constexpr const char* kNotStarted = ". Публикация MQTT не запущена.";

// What is wrong with a CA file, "" when it holds at least one PEM certificate and nothing that
// fails to parse. libmosquitto reads it only at the first TLS handshake, and then every fault
// looks like a broker certificate that did not verify.
std::string CaFileProblem(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return "не найден";
    if (!fs::is_regular_file(file, ec)) return "не является файлом";
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) return "не удалось прочитать";
    // Checked before the read, so that an oversized file is never loaded into memory.
    if (size > kMaxCaFileBytes) return "слишком велик";
    std::ifstream f(file, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A failed open sets the fail bit without the end-of-file bit, and is caught here rather than
    // reported as a file with no certificates.
    if (!f && !f.eof()) return "не удалось прочитать";
    // The BIO reads straight from pem without copying it, so pem must stay alive and unchanged
    // until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return "не удалось прочитать";
    int certs = 0;
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_free(x);
        ++certs;
    }
    BIO_free(bio);
    // The read that ends the loop leaves an error in OpenSSL's queue for this thread; a later
    // OpenSSL call there could take it for its own.
    ERR_clear_error();
    if (certs == 0) return "не содержит ни одного сертификата в формате PEM";
    return "";
}

}  // namespace

// False with an empty warning means MQTT is switched off; false with a text means the settings
// were refused. After false, `out` may be partly filled and must not be used.
bool ResolveRemoteConfig(const MqttSettingsRec& m, const fs::path& programDir, const std::string& hostName,
                         RemoteConfig& out, std::string& warning) {
    warning.clear();
    out = RemoteConfig{};
    if (!m.Enabled) return false;
    if (m.Host.empty()) {
        warning = std::string("В настройках MQTT не указан адрес брокера (Host)") + kNotStarted;
        return false;
    }
    if (m.Port < 1 || m.Port > 65535) {
        const std::string text = m.PortText.empty() ? std::to_string(m.Port) : m.PortText;
        warning = "В настройках MQTT неверный порт (Port) \"" + text + "\": нужно целое число от 1 до 65535" + kNotStarted;
        return false;
    }
    if (m.Republish < kMinRepublishSec || m.Republish > kMaxRepublishSec) {
        warning = "В настройках MQTT неверный период повторной публикации (Republish) " + std::to_string(m.Republish) +
                  ": нужно число секунд от " + std::to_string(kMinRepublishSec) + " до " +
                  std::to_string(kMaxRepublishSec) + kNotStarted;
        return false;
    }
    MqttLinkConfig& l = out.Link;
    l.Host = m.Host;
    l.Port = m.Port;
    l.User = m.User;
    l.KeepAliveSec = kMqttKeepAliveSec;
    if (!m.PasswordFile.empty()) {
        const fs::path file = InProgramDir(programDir, m.PasswordFile);
        const PasswordFileResult r = ReadPasswordFile(file, l.Password);
        if (r != PasswordFileResult::Ok) {
            warning = PasswordFileWarning(r, Utf8Path(file), "MQTT") + kNotStarted;
            return false;
        }
        // MQTT 3.1.1 does not allow a password without a user name. The password already read is
        // dropped before returning.
        if (l.User.empty()) {
            l.Password.clear();
            warning = std::string("Пароль MQTT задан без имени пользователя (User)") + kNotStarted;
            return false;
        }
        l.HasPassword = true;
    }
    if (!m.CaFile.empty()) {
        const fs::path ca = InProgramDir(programDir, m.CaFile);
        l.CaFile = Utf8Path(ca);
        const std::string problem = CaFileProblem(ca);
        if (!problem.empty()) {
            warning = "Файл сертификата CA для MQTT (CaFile) " + l.CaFile + " " + problem + kNotStarted;
            return false;
        }
    }

    // UsablePrefix trims out.Prefix in place, so this must come before the topics and client id
    // are made from it: "still/" and "still" then give the same id. The warning quotes the setting
    // as it was given.
    out.Prefix = m.Prefix.empty() ? kMqttDefaultPrefixStem + TopicLevel(hostName) : m.Prefix;
    if (!UsablePrefix(out.Prefix)) {
        warning = "Недопустимый префикс тем MQTT (Prefix) \"" + m.Prefix + "\"" + kNotStarted;
        return false;
    }
    out.Discovery = m.Discovery != 0;
    out.DiscoveryPrefix = m.DiscoveryPrefix.empty() ? kMqttDefaultDiscoveryPrefix : m.DiscoveryPrefix;
    // With discovery off, an unusable discovery prefix does not keep the state topics from being
    // published.
    if (out.Discovery && !UsablePrefix(out.DiscoveryPrefix)) {
        warning = "Недопустимый префикс Home Assistant (DiscoveryPrefix) \"" + m.DiscoveryPrefix + "\"" + kNotStarted;
        return false;
    }
    l.AvailabilityTopic = Topic(out.Prefix, kTopicAvailability);
    l.Prefix = out.Prefix;
    // One client id per prefix: the broker then lets one controller at a time publish under it.
    l.ClientId = "stillctl-" + PrefixHash(out.Prefix, 12);
    l.RepublishEvery = std::chrono::seconds(m.Republish);
    // Derived from the republish period, so a longer period lengthens the expiry in the same
    // proportion.
    out.ExpireAfterSec = m.Republish * kExpirePeriods;
    l.DiscoveryRecord = programDir / kDiscoveryRecordName;
    return true;
}

std::unique_ptr<RemoteMonitor> RemoteMonitor::Start(Plant& p, const std::string& hostName) {
    const MqttSettingsRec& m = p.Settings.Mqtt;
    if (m.PasswordKeySeen)
        LogMessage(p,
                   "Пароль MQTT в Setting.ini не используется: его место в файле, указанном ключом PasswordFile, "
                   "доступном только владельцу. Ключ Password удаляется из Setting.ini при сохранении настроек",
                   LogWarn);
    RemoteConfig cfg;
    std::string warning;
    if (!ResolveRemoteConfig(m, p.ProgramDir, hostName, cfg, warning)) {
        if (!warning.empty()) LogMessage(p, warning, LogWarn);
        return nullptr;
    }
    // The callback captures the poster pointer and not the plant, since the link may log from its
    // own thread. The poster has to outlive the link.
    EventPoster* poster = p.poster;
    auto monitor = std::make_unique<RemoteMonitor>(std::move(cfg), [poster](const std::string& text, uint8_t level) {
        PostLogMessage(poster, text, level);
    });
    std::string why;
    if (!monitor->StartLink(why)) {
        LogMessage(p, "MQTT: " + why + kNotStarted, LogWarn);
        return nullptr;
    }
    return monitor;
}

RemoteMonitor::RemoteMonitor(RemoteConfig config, MqttPublisher::LogFn log)
    : cfg_(std::move(config)), link_(cfg_.Link, std::move(log)), eventTopic_(Topic(cfg_.Prefix, kTopicEvent)) {
    // The link has its own copy of the password; this one goes at once.
    volatile char* v = cfg_.Link.Password.data();
    // Clearing the string only resets its length, so the bytes are overwritten first, through a
    // volatile pointer so that the compiler keeps the writes.
    for (size_t i = 0; i < cfg_.Link.Password.size(); ++i) v[i] = 0;
    cfg_.Link.Password.clear();
}

RemoteMonitor::~RemoteMonitor() { Stop(); }

// Only collects the old discovery topics in recorded_; nothing is cleared on the broker until the
// first Tick hands them to SetDiscovery.
bool RemoteMonitor::StartLink(std::string& why) {
    if (!link_.Start(why)) return false;
    if (!cfg_.Link.DiscoveryRecord.empty()) {
        bool found = false;
        recorded_ = ReadDiscoveryRecord(cfg_.Link.DiscoveryRecord, found);
        // Before the record existed the configs went under a node id that two prefixes could
        // share: this prefix's old device goes once.
        if (!found && !cfg_.DiscoveryPrefix.empty())
            for (const auto& [topic, payload] : DiscoveryMessages(cfg_.DiscoveryPrefix, LegacyDiscoveryNodeId(cfg_.Prefix), cfg_.Prefix))
                recorded_.push_back(topic);
    }
    return true;
}

void RemoteMonitor::Tick(const ProgramState& s) {
    // Reads published_ as the previous state, so it must run before published_ is replaced below.
    TopicMap now = PlantStateTopics(s, cfg_.Prefix, published_);
    TopicMap changed;
    for (const auto& [topic, payload] : now) {
        const auto it = published_.find(topic);
        if (it == published_.end() || it->second != payload) changed.emplace(topic, payload);
    }
    published_ = std::move(now);
    // The configs follow the roles: a point that loses its sensor loses its entity. Built again
    // only when the roles change, which is rare.
    const uint32_t roles = AssignedRoles(s);
    // discoverySent_ forces the first pass even when the roles equal the initial discoveryRoles_.
    if (!discoverySent_ || roles != discoveryRoles_) {
        TopicMap wanted;
        if (cfg_.Discovery) {
            DiscoveryOptions o;
            o.ExpireAfterSec = cfg_.ExpireAfterSec;
            o.AssignedRoles = roles;
            wanted = DiscoveryMessages(cfg_.DiscoveryPrefix, DiscoveryNodeId(cfg_.Prefix), cfg_.Prefix, o);
        }
        // With discovery off `wanted` is empty, and the call still matters: it clears the configs
        // left by an earlier run. The recorded topics are needed only this once.
        link_.SetDiscovery(wanted, recorded_);
        recorded_.clear();
        discoveryRoles_ = roles;
        discoverySent_ = true;
    }
    link_.SetRetained(changed);
    // Taking the count resets it, so it has to be reported here or it is lost. If 300 events
    // arrive while the link is down, the queue of 256 loses the oldest 44, and "44" is reported
    // once it has drained.
    if (const uint64_t dropped = link_.TakeDroppedEvents()) {
        link_.QueueEvent(eventTopic_, EventPayload("Не отправлено в MQTT сообщений журнала: " + std::to_string(dropped) +
                                                       " (очередь была переполнена, пока не было связи с брокером)",
                                                   LogWarn, s.At));
    }
}

void RemoteMonitor::StopNow(const std::string& text, const LocalTime& at) {
    link_.StopNow(eventTopic_, EventPayload(text, LogErr, at));
}

// No level is filtered out here: every line passed in takes a place in the bounded event queue.
void RemoteMonitor::OnLogLine(const std::string& text, uint8_t level, const LocalTime& at) {
    link_.QueueEvent(eventTopic_, EventPayload(text, level, at));
}

void RemoteMonitor::Stop(std::chrono::milliseconds wait) { link_.Stop(wait); }
