// The page's server on loopback, through plain sockets: routes, methods, the password, the
// event stream and the bounds.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "web/WebServer.h"

namespace {

using namespace webtest;

// QCoreApplication keeps references to argc and argv for its whole life, so both are static. The
// static pointer makes repeated calls share one application object, which is not deleted before
// the process ends.
void QtCore() {
    static int argc = 1;
    static char name[] = "test_web";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// Port 0 lets the system pick a free port, so tests must ask server->Port() for the real one. It
// overrides whatever port cfg holds; a test that needs a fixed port has to build its WebServer
// itself. A failed start is reported here, but the server is still returned.
std::unique_ptr<WebServer> StartServer(WebConfig cfg = {}, WebLimits limits = {}) {
    QtCore();
    cfg.Port = 0;
    auto s = std::make_unique<WebServer>(cfg, limits);
    std::string why;
    EXPECT_TRUE(s->Start(why)) << why;
    return s;
}

// Polls every 10 ms. The condition is tried before the clock is looked at, so something already
// true succeeds even with a zero limit. The limit does not interrupt done() itself: a slow call
// can overrun it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The search goes on one byte after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A view mixing readings with texts that stand in for them. Tests wait for "78.4 °C" as the sign
// that this view has reached a client, so that value has to stay distinct from the others.
WebView SomeView() {
    WebView v;
    v.Points = {"25.5 °C", "Не выбран", "78.4 °C", "Ошибка", "Нет данных", "-3.5 °C"};
    v.Col1Status = 1;
    v.Col1Mode = "'Стабилизация'";
    v.Col1Text = "Стабилизация\nосталось 00:01:50";
    v.Pwm = "100";
    v.Volume1 = "0.125";
    v.Volume2 = "0.000";
    v.OutputWord = 0x0402;
    return v;
}

TEST(WebRoutes, OnlyGetOfTheFixedRoutesIsAnsweredAndEveryAnswerCarriesTheSecurityHeaders) {
    auto server = StartServer();
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* type;
    };
    // The route is judged before the method: POST on "/" gives 405, but POST on "/nothing" gives
    // 404. A query after the path is ignored in the match, a trailing slash is not, and dots,
    // plain or percent-encoded, do not lead to files.
    const Case cases[] = {
        {"GET", "/", 200, "text/html"},
        {"GET", "/app.js", 200, "text/javascript"},
        {"GET", "/app.css", 200, "text/css"},
        {"GET", "/api/state", 200, "application/json"},
        {"GET", "/api/history", 200, "application/json"},
        {"GET", "/app.js?v=2", 200, "text/javascript"},
        {"GET", "/nothing", 404, "text/plain"},
        {"GET", "/../../etc/passwd", 404, "text/plain"},
        {"GET", "/%2e%2e/Setting.ini", 404, "text/plain"},
        {"GET", "/Setting.ini", 404, "text/plain"},
        {"GET", "/app.js/", 404, "text/plain"},
        {"POST", "/", 405, "text/plain"},
        {"PUT", "/api/state", 405, "text/plain"},
        {"DELETE", "/api/state", 405, "text/plain"},
        {"PATCH", "/app.css", 405, "text/plain"},
        {"HEAD", "/", 405, "text/plain"},
        {"OPTIONS", "/events", 405, "text/plain"},
        {"POST", "/nothing", 404, "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // Only POST rows carry a body. The header argument then holds the length, the blank line
        // and the three bytes that length promises.
        const Reply r = Request(server->Port(), c.method, c.path, std::string(c.method) == "POST" ? "Content-Length: 3\r\n\r\nabc" : "");
        EXPECT_EQ(r.status, c.status) << r.head;
        // The leading \r\n ties the match to the start of a header line, and stopping after the
        // type leaves room for a charset behind it.
        EXPECT_NE(r.head.find(std::string("\r\nContent-Type: ") + c.type), std::string::npos) << r.head;
        EXPECT_NE(r.head.find("\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self';"),
                  std::string::npos);
        EXPECT_NE(r.head.find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_TRUE(r.Has("X-Frame-Options: DENY"));
        EXPECT_TRUE(r.Has("Cache-Control: no-store"));
        EXPECT_TRUE(r.Has("X-Content-Type-Options: nosniff"));
        if (c.status == 405) EXPECT_TRUE(r.Has("Allow: GET"));
    }
    // The page names only its own resources.
    const Reply page = Request(server->Port(), "GET", "/");
    EXPECT_NE(page.body.find("src=\"/app.js\""), std::string::npos);
    // Looking for the bare letters "http" catches absolute links of both schemes anywhere in the
    // page, which the 'self' policy would block anyway.
    EXPECT_EQ(page.body.find("http"), std::string::npos) << "the page loads something from outside";
}

TEST(WebPassword, OnlyTheRightPasswordOpensAnyRoute) {
    WebConfig cfg;
    // Not ASCII on purpose: the password has to survive as UTF-8 bytes through Base64, which is
    // why the 401 answer names that charset.
    cfg.Password = "ключ-42";
    auto server = StartServer(cfg);
    struct Case {
        const char* name;
        std::string header;
        int status;
    };
    // The near misses differ from the right value in one way each: the last character changed, the
    // end cut off, one character added. The user name is free, but the colon after it is required,
    // so the bare password is refused.
    const Case cases[] = {
        {"missing", "", 401},
        {"right", "Authorization: Basic " + Base64("оператор:ключ-42") + "\r\n", 200},
        {"right, another user name", "Authorization: Basic " + Base64("x:ключ-42") + "\r\n", 200},
        {"right, scheme in small letters", "Authorization: basic " + Base64("x:ключ-42") + "\r\n", 200},
        {"wrong", "Authorization: Basic " + Base64("оператор:ключ-43") + "\r\n", 401},
        {"only its beginning", "Authorization: Basic " + Base64("оператор:ключ") + "\r\n", 401},
        {"longer", "Authorization: Basic " + Base64("оператор:ключ-421") + "\r\n", 401},
        {"no user part", "Authorization: Basic " + Base64("ключ-42") + "\r\n", 401},
        {"empty", "Authorization: Basic " + Base64(":") + "\r\n", 401},
        {"not base64", "Authorization: Basic %%%%\r\n", 401},
        {"another scheme", "Authorization: Bearer ключ-42\r\n", 401},
    };
    // One static page, one JSON answer and the event stream, so that each kind of answer is seen
    // to sit behind the password.
    for (const char* path : {"/", "/api/state", "/events"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + ": " + c.name);
            Conn conn(server->Port());
            // Each header in the table brings its own line ending; the last \r\n is the blank line
            // that ends the request, also when the header is empty.
            conn.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + c.header + "\r\n");
            // An accepted stream stays open, so waiting for its close would only run into the
            // timeout. Its first state event is the proof of success instead.
            if (c.status == 200 && std::string(path) == "/events") {
                EXPECT_TRUE(conn.ReadUntil("event: state", 3000ms));
                EXPECT_EQ(Parse(conn.Got()).status, 200);
                continue;
            }
            conn.ReadUntilClosed(3000ms);
            const Reply r = Parse(conn.Got());
            EXPECT_EQ(r.status, c.status);
            if (c.status == 401) {
                EXPECT_TRUE(r.Has("WWW-Authenticate: Basic realm=\"stillctl\", charset=\"UTF-8\""));
                // "points" is a key of the state, so its absence shows that the refusal gives away
                // no readings.
                EXPECT_EQ(r.body.find("points"), std::string::npos);
            }
        }
    }
}

TEST(WebPassword, TheComparisonTakesTheWholeValue) {
    struct Case {
        std::string header;
        std::string password;
        bool match;
    };
    // The first colon ends the user name, so "u:p:q" carries the password "p:q". Spaces around the
    // value are tolerated, but at least one must follow the scheme, and letter case counts in the
    // password.
    const Case cases[] = {
        {"Basic " + Base64("u:p"), "p", true},
        {"  Basic   " + Base64("u:p") + "  ", "p", true},
        {"Basic " + Base64("u:p:q"), "p:q", true},
        {"Basic " + Base64("u:"), "", false},  // no header value is ever a match for nothing
        {"", "", false},
        {"Basic " + Base64("u:P"), "p", false},
        {"Basic" + Base64("u:p"), "p", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + " / " + c.password);
        EXPECT_EQ(WebPasswordMatches(c.header, c.password), c.match);
    }
}

TEST(WebEvents, AStreamOpensWithTheWholeStateAndThenGetsWhatChangedEachTick) {
    auto server = StartServer();
    // The value -2000 means no reading: second 1001 has it for role 2 and must show up as
    // null,null in the history. The other values appear twice, because a bucket of one second has
    // the same minimum and maximum.
    server->AddSamples({{1000, {250, 251, 252, 253, 254, 255}}, {1001, {260, -2000, 262, 263, 264, 265}}}, false);
    server->AddLogLine("Программа запущена", 0, LocalTime{2026, 12, 25, 6, 0, 1});
    server->Publish(SomeView());

    Conn c(server->Port());
    ASSERT_TRUE(c.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(c.ReadUntil("event: state\ndata: {", 3000ms)) << c.Got();
    // The checks below look only at what had arrived when the state event was seen, so the history
    // and the log have to be there by then.
    const std::string opening = c.Got();
    EXPECT_EQ(Parse(opening).status, 200);
    EXPECT_TRUE(Parse(opening).Has("Content-Type: text/event-stream; charset=utf-8"));
    EXPECT_NE(opening.find("event: history\ndata: {\"rows\":[[1000,250,250,251,251,252,252,253,253,254,254,255,255],[1001,260,260,null,null,262"), std::string::npos) << opening;
    EXPECT_NE(opening.find("event: logs\ndata: [{\"level\":0,\"text\":\"Программа запущена\",\"time\":\"06:00:01\"}]"),
              std::string::npos)
        << opening;
    EXPECT_NE(opening.find("\"78.4 °C\""), std::string::npos);

    struct Step {
        const char* name;
        std::function<void()> act;
        std::string expected;
    };
    WebView later = SomeView();
    later.Points[2] = "78.5 °C";
    later.Alarm = 1;
    // The steps share one stream and one server, so their order matters. The tick is 2 because
    // that is the second Publish, the first having come before the client. The alarm step does
    // nothing itself: its text comes with the view published one step earlier. Added log lines and
    // samples are followed by a Publish, as they go out with the next tick.
    const Step steps[] = {
        {"the same state again: only the tick", [&] { server->Publish(SomeView()); }, "event: tick\ndata: 2\n\n"},
        {"a changed state", [&] { server->Publish(later); }, "\"78.5 °C\""},
        {"the alarm", [] {}, "\"alarm\":true"},
        {"a log line, with the next tick",
         [&] {
             server->AddLogLine("Авария!", 2, LocalTime{2026, 12, 25, 6, 0, 5});
             server->Publish(later);
         },
         "event: log\ndata: {\"level\":2,\"text\":\"Авария!\",\"time\":\"06:00:05\"}"},
        {"a new second of the graph",
         [&] {
             server->AddSamples({{1002, {270, 271, 272, 273, 274, 275}}}, false);
             server->Publish(later);
         },
         "event: sample\ndata: [1002,270,271,272,273,274,275]"},
        {"a new day's history",
         [&] {
             // With the flag set the new samples replace the old ones: seconds 1000 to 1002 are
             // gone and only second 5 is left in the history.
             server->AddSamples({{5, {1, 2, 3, 4, 5, 6}}}, true);
             server->Publish(later);
         },
         "event: history\ndata: {\"rows\":[[5,1,1,2,2,3,3,4,4,5,5,6,6]],\"step\":1}"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        // On failure only what came after the opening events is printed.
        EXPECT_TRUE(c.ReadUntil(s.expected, 2000ms)) << c.Got().substr(opening.size());
    }
    // Only the last 50 lines are kept for a page that comes later.
    for (int i = 1; i <= 60; ++i) server->AddLogLine("строка " + std::to_string(i), static_cast<uint8_t>(i % 3), {});
    server->Publish(later);
    // Seeing the last line on the stream first makes sure the server has taken in all sixty before
    // the state is asked for.
    ASSERT_TRUE(c.ReadUntil("строка 60", 2000ms));
    const std::string state = Request(server->Port(), "GET", "/api/state").body;
    EXPECT_EQ(state.find("\"строка 10\""), std::string::npos);
    EXPECT_NE(state.find("{\"level\":2,\"text\":\"строка 11\""), std::string::npos) << state;
    // Each log entry has one "level" key, so counting the keys counts the entries.
    EXPECT_EQ(Count(state, "\"level\""), 50u);
    // The history a page asks for afterwards is the new day's.
    EXPECT_EQ(Request(server->Port(), "GET", "/api/history").body, "{\"rows\":[[5,1,1,2,2,3,3,4,4,5,5,6,6]],\"step\":1}");
}

TEST(WebBounds, ClientsBeyondTheBoundsAreTurnedAwayAndTheOthersKeepTheirStreams) {
    WebLimits limits;  // the program's own
    auto server = StartServer({}, limits);
    std::vector<Conn> streams;
    for (int i = 0; i < limits.MaxStreams; ++i) {
        streams.emplace_back(server->Port());
        streams.back().Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
        // Waiting for each stream's first state means it really occupies a stream slot before the
        // next one is opened.
        ASSERT_TRUE(streams.back().ReadUntil("event: state", 3000ms)) << i;
    }
    // One stream too many: 503, closed; the page tries again later.
    Reply extra = Request(server->Port(), "GET", "/events");
    EXPECT_EQ(extra.status, 503);
    EXPECT_TRUE(extra.Has("Retry-After: 5"));
    // Other requests still have room...
    EXPECT_EQ(Request(server->Port(), "GET", "/api/state").status, 200);
    // ...up to the bound on connections.
    std::vector<Conn> idle;
    // Counting starts at MaxStreams because the open streams hold that many connections already;
    // together they make exactly MaxConnections.
    for (int i = limits.MaxStreams; i < limits.MaxConnections; ++i) idle.emplace_back(server->Port());
    // A client's connect can succeed before the server has accepted it, so the server's own count
    // is awaited, or the next request might still find room.
    EXPECT_TRUE(WaitFor([&] { return server->Stats().Connections == limits.MaxConnections; }, 3s));
    extra = Request(server->Port(), "GET", "/");
    EXPECT_EQ(extra.status, 503);
    // Two clients were answered with 503 above, hence at least two.
    EXPECT_GE(server->Stats().Refused, 2u);
    // The streams that were there are still served.
    server->Publish(SomeView());
    for (Conn& s : streams) EXPECT_TRUE(s.ReadUntil("78.4 °C", 2000ms));
    idle.clear();
    // The slots come free only when the server notices the closed sockets, so the request is
    // repeated until it gets through.
    EXPECT_TRUE(WaitFor([&] { return Request(server->Port(), "GET", "/").status == 200; }, 3s));
}

TEST(WebBounds, LongSlowAndIdleClientsAreCutOff) {
    WebLimits limits;
    limits.RequestDeadline = 1500ms;  // shorter than the program's, for the test's sake
    auto server = StartServer({}, limits);
    struct Case {
        const char* name;
        std::function<void(Conn&)> behave;
        int status;  // what it gets before it is closed, 0: nothing
        // Counted from the end of behave, not from the connect; the 8 s check below covers the
        // whole case.
        std::chrono::milliseconds closedWithin;
    };
    const Case cases[] = {
        {"a header line longer than the bound",
         [&](Conn& c) { c.Send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"); }, 431,
         2000ms},
        {"very many short header lines",
         [&](Conn& c) {
             std::string h = "GET / HTTP/1.1\r\nHost: h\r\n";
             // Each line is at most 11 bytes, so a bound on single lines would not stop this; the
             // header as a whole has to be bounded. The closing blank line is never sent, so the
             // 431 must come before the request is complete.
             for (int i = 0; i < 3000; ++i) h += "X-" + std::to_string(i) + ": a\r\n";
             c.Send(h);
         },
         431, 2000ms},
        {"a request line longer than the bound",
         [&](Conn& c) { c.Send("GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"); }, 431, 2000ms},
        {"a slow-loris client, one byte at a time",
         [&](Conn& c) {
             // At 150 ms a byte this request would take over five seconds, while each pause is far
             // shorter than the 1.5 s deadline. It is cut off only if the deadline covers the
             // whole request and is not renewed by each byte. The loop stops as soon as either
             // call returns false.
             const std::string req = "GET / HTTP/1.1\r\nHost: h\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
             for (char ch : req) {
                 if (!c.Send(std::string(1, ch)) || !c.ReadFor(150ms)) break;
             }
         },
         0, 3000ms},
        {"a connection that never says anything", [](Conn&) {}, 0, 3000ms},
        {"a kept-alive connection left idle after its answer",
         [](Conn& c) {
             c.Send("GET /api/state HTTP/1.1\r\nHost: h\r\n\r\n");
             // The answer is read before the client falls silent, so the 200 found later is this
             // one, and the close that follows comes from the server.
             c.ReadUntil("\"log\"", 2000ms);
         },
         200, 3000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        Conn conn(server->Port());
        ASSERT_TRUE(conn.Ok());
        c.behave(conn);
        EXPECT_TRUE(conn.ReadUntilClosed(c.closedWithin)) << "still open";
        EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
        EXPECT_EQ(Parse(conn.Got()).status, c.status) << conn.Got().substr(0, 200);
    }
    // The server is none the worse.
    EXPECT_EQ(Request(server->Port(), "GET", "/").status, 200);
    // Every slot is free again once the server has seen the last close.
    EXPECT_TRUE(WaitFor([&] { return server->Stats().Connections == 0; }, 2s));
}

TEST(WebServerLife, StoppingClosesTheStreamsAndThePortIsFreeAgain) {
    auto server = StartServer();
    const uint16_t port = server->Port();
    Conn c(port);
    c.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(c.ReadUntil("event: state", 3000ms));
    server->Stop();
    EXPECT_TRUE(c.ReadUntilClosed(2000ms));
    // Nothing listens on the old port now, so even the connect fails.
    EXPECT_FALSE(Conn(port).Ok());
    // A port someone else holds is said so, and nothing is started.
    auto first = StartServer();
    WebConfig same;
    // The second server is built directly, as StartServer would reset the port to 0 and expect
    // success. The first one must stay alive through the check to keep the port taken.
    same.Port = first->Port();
    WebServer second(same);
    std::string why;
    EXPECT_FALSE(second.Start(why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
