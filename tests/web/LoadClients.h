// Load on the page's server from client threads: event-stream clients that come back when
// turned away (as the page does), and plain requests at a steady rate over the routes.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "HttpClient.h"

namespace webtest {

// Runs client threads against the local server and sorts the outcomes into shared atomic counters.
// The threads start in the constructor and loop until stop_ is set; Stop sets it and joins them,
// skipping threads already joined, so the destructor may call it again. The totals are final once
// Stop has returned. Refused streams and refused plain requests share one counter, while an opened
// stream shows in the open count and the stream bytes, not among the answered.
class Load {
public:
    Load(uint16_t port, int streamClients, int requestsPerSecond) {
        for (int i = 0; i < streamClients; ++i) threads_.emplace_back([this, port] { Stream(port); });
        if (requestsPerSecond > 0) {
            // 200 a second makes 50 for each worker. The division drops the remainder, and a total
            // below 4 gives 0, which Requests raises to 1.
            const int workers = 4;
            for (int w = 0; w < workers; ++w)
                threads_.emplace_back([this, port, w, rate = requestsPerSecond / workers] { Requests(port, w, rate); });
        }
    }
    ~Load() { Stop(); }
    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    uint64_t Answered() const { return answered_; }   // 200
    uint64_t TurnedAway() const { return refused_; }  // 503
    uint64_t Failed() const { return failed_; }       // no answer, or another status
    uint64_t StreamBytes() const { return streamBytes_; }
    int StreamsOpen() const { return open_; }

private:
    void Stream(uint16_t port) {
        while (!stop_) {
            Conn c(port);
            if (!c.Ok() || !c.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n")) {
                ++failed_;
                Pause(1000);
                continue;
            }
            c.ReadUntil("\r\n\r\n", 2000ms);
            const Reply head = Parse(c.Got());
            if (head.status != 200) {
                ++(head.status == 503 ? refused_ : failed_);
                Pause(1000);  // the page waits longer; this is harder on the server
                continue;
            }
            ++open_;
            // Bytes that came together with the head are not stream data read here, so the first
            // round subtracts them. Forget then keeps the buffer from growing with the stream.
            size_t seen = c.Got().size();
            while (!stop_ && c.ReadFor(200ms)) {
                streamBytes_ += c.Got().size() - seen;
                c.Forget();
                seen = 0;
            }
            --open_;
        }
    }
    void Requests(uint16_t port, int worker, int rate) {
        static const char* kPaths[] = {"/", "/api/state", "/app.js", "/api/history", "/app.css", "/nothing"};
        const auto period = std::chrono::microseconds(1000000 / (rate > 0 ? rate : 1));
        auto next = std::chrono::steady_clock::now();
        // Workers start at different paths, so they do not walk the list in step.
        for (size_t n = static_cast<size_t>(worker); !stop_; ++n) {
            const char* path = kPaths[n % std::size(kPaths)];
            const Reply r = Request(port, "GET", path, "", 3000ms);
            // The 404 for the unknown path is the right answer and counts as answered.
            const int expected = std::string(path) == "/nothing" ? 404 : 200;
            if (r.status == expected) ++answered_;
            else if (r.status == 503) ++refused_;
            else ++failed_;
            // Counted from the planned time, not from the reply: at 50 a second the step is 20000
            // microseconds, and a late worker sends without sleeping until it has caught up.
            next += period;
            std::this_thread::sleep_until(next);
        }
    }
    void Pause(int ms) {
        for (int i = 0; i < ms / 50 && !stop_; ++i) std::this_thread::sleep_for(50ms);
    }

    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> answered_{0}, refused_{0}, failed_{0}, streamBytes_{0};
    std::atomic<int> open_{0};
    std::vector<std::thread> threads_;
};

}  // namespace webtest
