// A small blocking HTTP client on plain sockets for the page's tests: raw requests, so that
// the malformed and the hostile ones can be sent as they are.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace webtest {

using namespace std::chrono_literals;

class Conn {
public:
    explicit Conn(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Conn() { Close(); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    Conn(Conn&& o) noexcept : fd_(o.fd_), got_(std::move(o.got_)) { o.fd_ = -1; }

    bool Ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (fd_ >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }
    // Reads what comes within `wait`; false once the peer has closed (or the connection broke).
    bool ReadFor(std::chrono::milliseconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd_ < 0) return fd_ >= 0;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                Close();
                return false;
            }
            got_.append(buf, static_cast<size_t>(n));
        }
    }
    // Reads until `part` has come, the peer closed or the time is up.
    bool ReadUntil(const std::string& part, std::chrono::milliseconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (got_.find(part) == std::string::npos) {
            if (fd_ < 0 || std::chrono::steady_clock::now() >= end) return false;
            ReadFor(50ms);
        }
        return true;
    }
    // Reads until the peer has closed; false if it is still open after `wait`.
    bool ReadUntilClosed(std::chrono::milliseconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (fd_ >= 0) {
            if (std::chrono::steady_clock::now() >= end) return false;
            ReadFor(50ms);
        }
        return true;
    }
    const std::string& Got() const { return got_; }
    void Forget() { got_.clear(); }

private:
    int fd_ = -1;
    std::string got_;
};

struct Reply {
    int status = 0;  // 0: no answer
    std::string head, body;
    bool Has(const std::string& headerLine) const { return head.find("\r\n" + headerLine + "\r\n") != std::string::npos; }
};

inline Reply Parse(const std::string& raw) {
    Reply r;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
    r.status = std::stoi(raw.substr(9, 3));
    r.head = raw.substr(0, end + 2);
    r.body = raw.substr(end + 4);
    return r;
}

// One request on a connection of its own ("Connection: close"), the whole answer.
inline Reply Request(uint16_t port, const std::string& method, const std::string& path,
                     const std::string& extraHeaders = "", std::chrono::milliseconds wait = 5000ms) {
    Conn c(port);
    if (!c.Ok()) return {};
    c.Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
    c.ReadUntilClosed(wait);
    return Parse(c.Got());
}

inline std::string Base64(const std::string& s) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        const uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    if (i + 1 == s.size()) {
        const uint32_t v = uint8_t(s[i]) << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
        const uint32_t v = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace webtest
