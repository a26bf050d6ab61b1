/*
 * Runs an HTTP server on its own thread and event loop, fed from the main thread through one
 * mailbox. Publish, AddLogLine and AddSamples leave data there under its mutex; a timer on the
 * server thread collects it in Drain, turns it into JSON and writes it to the open event streams.
 * A connection is counted and given a deadline in Accept, then parsed by Qt's HTTP layer and
 * answered in handleRequest. Stop raises an atomic flag that the same timer looks at. The mailbox
 * is shared by pointer, so a server thread left behind can go on using it.
 */
#include "web/WebServer.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <unordered_map>

// What the main thread hands over; the server thread takes it whole on each notice.
struct WebFeed {
    std::mutex m;
    bool viewChanged = false;
    WebView view;
    uint64_t ticks = 0;
    struct Line {
        std::string text;
        uint8_t level;
        LocalTime at;
    };
    std::vector<Line> lines;
    std::vector<WebSample> samples;
    // Tells Drain to clear its history first; the samples waiting beside this flag then belong to
    // the new history alone.
    bool restarted = false;
    bool pending = false;  // something to take since the last look
    std::atomic<bool> stop{false};

    // Atomics, so Stats can read them from another thread without taking the mutex.
    std::atomic<int> connections{0}, streams{0};
    std::atomic<uint64_t> requests{0}, refused{0}, dropped{0};
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// The history the page can draw is that of one day; a second a sample, with room to spare.
constexpr size_t kMaxSamples = 200000;
// The server thread looks for what the main thread handed over this often: well within a
// control tick, and the main thread never has to wake it (nor wait for it).
constexpr int kPollMs = 50;

// Each header here ends in CRLF, so the block can be joined to other header lines as it is. The
// policy makes browsers refuse inline scripts and styles, so the page has to load app.js and
// app.css from this server.
const QByteArray kCommonHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// `extra` must be empty or whole header lines, each with its CRLF, because the blank line that
// ends the headers follows directly. `close` only announces the closing; the caller still has to
// disconnect the socket.
QByteArray Response(int status, const QByteArray& type, const QByteArray& body, const QByteArray& extra, bool close) {
    QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
    r += kCommonHeaders;
    r += "Content-Type: " + type + "\r\n";
    r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += extra;
    if (close) r += "Connection: close\r\n";
    r += "\r\n";
    r += body;
    return r;
}

QByteArray Plain(int status, const char* text) { return Response(status, "text/plain; charset=utf-8", text, {}, true); }

QByteArray Asset(const char* name) {
    QFile f(QString(":/web/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `data` must hold no raw line break, which would end the data field early. The JSON passed in
// keeps to this: it is dumped without indentation, and line breaks inside strings are escaped.
QByteArray Event(const char* name, const std::string& data) {
    return QByteArray("event: ") + name + "\ndata: " + QByteArray::fromStdString(data) + "\n\n";
}

QByteArray Digest(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); }

}  // namespace

// Takes what follows the first colon of the decoded pair, so a password may itself contain colons:
// "Basic dTpw" decodes to "u:p" and gives "p", while "u:a:b" gives "a:b". A header that cannot be
// read leaves `given` empty and still goes through the digests, where it fails against the
// non-empty password.
bool WebPasswordMatches(const std::string& authorization, const std::string& password) {
    if (password.empty()) return false;
    const QByteArray header = QByteArray::fromStdString(authorization).trimmed();
    QByteArray given;
    if (header.size() > 6 && header.left(6).toLower() == "basic ") {
        const auto decoded =
            QByteArray::fromBase64Encoding(header.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
            const qsizetype colon = decoded.decoded.indexOf(':');
            if (colon >= 0) given = decoded.decoded.mid(colon + 1);
        }
    }
    // Digests of equal length, compared whole: the time taken says nothing of the password.
    const QByteArray a = Digest(given), b = Digest(QByteArray::fromStdString(password));
    // An absent header starts at 1 and so fails whatever the digests say; the loop can only add
    // bits, never clear them.
    unsigned char diff = header.isEmpty() ? 1 : 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

class WebCore;

// Takes each connection before the HTTP layer sees it: the bounds are kept here.
class WebListener : public QTcpServer {
public:
    explicit WebListener(WebCore& core) : core_(core) {}
    // addPendingConnection is protected in QTcpServer; this lets WebCore queue a socket it has
    // prepared itself.
    void Add(QTcpSocket* s) { addPendingConnection(s); }

protected:
    void incomingConnection(qintptr fd) override;

private:
    WebCore& core_;
};

// Built, used and destroyed on the server thread, so its members need no lock; only what lies in
// feed_ is shared with the main thread.
class WebCore : public QAbstractHttpServer {
public:
    WebCore(WebConfig cfg, WebLimits limits, std::shared_ptr<WebFeed> feed, QEventLoop& loop)
        : cfg_(std::move(cfg)), limits_(limits), feed_(std::move(feed)), loop_(loop) {
        page_ = Asset("index.html");
        script_ = Asset("app.js");
        style_ = Asset("app.css");
    }
    ~WebCore() override {
        // The sockets go before the bookkeeping their last signals would reach.
        for (auto& [s, c] : conns_) QObject::disconnect(s, nullptr, this, nullptr);
        conns_.clear();
        // Deleted by hand while the members it reaches through core_ still exist. As a child
        // object it would otherwise go in the base class destructor, after them.
        delete listener_;
        listener_ = nullptr;
        // Forget was disconnected above and will not count these down, so the totals are set to
        // zero here.
        feed_->connections = 0;
        feed_->streams = 0;
    }

    // On the server thread.
    quint16 Listen(QString& why) {
        // Takes a literal address only: QHostAddress looks up no names, so "localhost" comes out
        // null and is reported as a wrong address.
        const QHostAddress address(QString::fromStdString(cfg_.Listen));
        if (address.isNull()) {
            why = "неверный адрес " + QString::fromStdString(cfg_.Listen);
            return 0;
        }
        listener_ = new WebListener(*this);
        listener_->setParent(this);
        listener_->setMaxPendingConnections(limits_.MaxConnections);
        if (!listener_->listen(address, cfg_.Port)) {
            why = listener_->errorString();
            return 0;
        }
        bind(listener_);
        poll_ = new QTimer(this);
        QObject::connect(poll_, &QTimer::timeout, this, [this] { Poll(); });
        poll_->start(kPollMs);
        // The port really bound, which differs from cfg_.Port when that is 0 and the system chose
        // one. Start reads a 0 from here as failure.
        return listener_->serverPort();
    }

    // On the server thread, every kPollMs.
    void Poll() {
        // Checked before Drain, so what still waits in the feed at a stop is not sent. Quitting
        // the loop lets the thread function in Start run on and destroy this object.
        if (feed_->stop) {
            poll_->stop();
            loop_.quit();
            return;
        }
        Drain();
        Sweep();
    }

    void Accept(qintptr fd) {
        auto* s = new QTcpSocket(listener_);
        if (!s->setSocketDescriptor(fd)) {
            delete s;
            return;
        }
        // Tested once the socket owns the descriptor, so the refused peer can still be sent an
        // answer. With the limit at 32 and 32 entries in conns_, the next one is refused and never
        // entered.
        if (static_cast<int>(conns_.size()) >= limits_.MaxConnections) {
            ++feed_->refused;
            Refuse(s, Plain(503, "Слишком много подключений\n"));
            return;
        }
        conns_[s] = Conn{SteadyClock::now() + limits_.RequestDeadline};
        feed_->connections = static_cast<int>(conns_.size());
        // Connected before the HTTP layer's own slot, so the bytes are counted before it reads them.
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { OnBytes(s); });
        // The entry lasts until the socket object is destroyed, not merely disconnected, so the
        // pointers in conns_ stay valid. A socket that is still closing therefore keeps its slot.
        QObject::connect(s, &QObject::destroyed, this, [this, s] { Forget(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        // Queued for the HTTP layer last, when the entry that handleRequest looks up and the byte
        // counter are in place.
        listener_->Add(s);
    }

    void Drain() {
        std::vector<WebFeed::Line> lines;
        std::vector<WebSample> samples;
        bool changed = false, restarted = false;
        {
            std::lock_guard<std::mutex> lock(feed_->m);
            // Only Publish sets `pending`, so log lines and samples wait in the feed until the
            // tick that follows them.
            if (!feed_->pending) return;
            feed_->pending = false;
            if (feed_->viewChanged) {
                stateJson_ = StateJson(feed_->view);
                feed_->viewChanged = false;
                changed = true;
            }
            ticks_ = feed_->ticks;
            // Swapping with empty vectors empties the feed without copying, and the JSON for lines
            // and samples is then built with the mutex released.
            lines.swap(feed_->lines);
            samples.swap(feed_->samples);
            restarted = feed_->restarted;
            feed_->restarted = false;
        }
        // One text is built for all streams: log lines first, then samples or the whole new
        // history, and last either the state or a bare tick.
        QByteArray out;
        if (restarted) {
            history_.clear();
            historyJson_.clear();
        }
        for (const auto& l : lines) {
            log_ring_.push_back(LogLineJson(l.text, l.level, l.at));
            if (log_ring_.size() > kWebLogLines) log_ring_.pop_front();
            out += Event("log", log_ring_.back());
        }
        for (const WebSample& s : samples) {
            // Drops a tenth at a time: at 200000 samples the oldest 20000 go, so the costly shift
            // of the vector comes once in 20000 samples and not with each one.
            if (history_.size() >= kMaxSamples) history_.erase(history_.begin(), history_.begin() + kMaxSamples / 10);
            history_.push_back(s);
            // After a new day the pages take the history whole, below.
            if (!restarted) out += Event("sample", SampleJson(s));
        }
        // Marks the cached text as stale; HistoryBody rebuilds it at the next request.
        if (!samples.empty()) historyJson_.clear();
        if (restarted) out += Event("history", HistoryJson(history_));
        out += changed ? Event("state", stateJson_) : Event("tick", std::to_string(ticks_));
        for (auto& [s, c] : conns_)
            if (c.stream && s->state() == QAbstractSocket::ConnectedState) s->write(out);
    }

protected:
    // Checks the path, then the method, then the password, and answers at the first that fails.
    // Returning true tells the HTTP layer that the request has been dealt with.
    bool handleRequest(const QHttpServerRequest& req, QTcpSocket* s) override {
        auto it = conns_.find(s);
        if (it == conns_.end()) return true;
        Conn& c = it->second;
        // The request has arrived whole, so the byte count and the time allowed start afresh for
        // the next one on the same connection.
        c.received = 0;
        c.deadline = SteadyClock::now() + limits_.RequestDeadline;
        ++feed_->requests;
        if (c.stream) return true;  // a stream asks nothing more

        // The query is not part of the path: "/api/state?x=1" is routed as "/api/state".
        const QByteArray path = req.url().path(QUrl::FullyEncoded).toUtf8();
        enum Route { None,
                     Page,
                     Script,
                     Style,
                     State,
                     History,
                     Events };
        Route route = None;
        if (path == "/" || path == "/index.html") route = Page;
        else if (path == "/app.js") route = Script;
        else if (path == "/app.css") route = Style;
        else if (path == "/api/state") route = State;
        else if (path == "/api/history") route = History;
        else if (path == "/events") route = Events;

        // The peer's wish to close after the answer ("Connection: close") is kept.
        const bool close = req.value("connection").toLower().contains("close");
        if (route == None) return Send(s, Response(404, "text/plain; charset=utf-8", "Не найдено\n", {}, close), close);
        if (req.method() != QHttpServerRequest::Method::Get)
            return Send(s, Response(405, "text/plain; charset=utf-8", "Только чтение\n", "Allow: GET\r\n", close), close);
        // An empty password has to be tested first, since WebPasswordMatches answers false for it
        // and would lock out everyone.
        if (!cfg_.Password.empty() && !WebPasswordMatches(req.value("authorization").toStdString(), cfg_.Password))
            return Send(s, Response(401, "text/plain; charset=utf-8", "Нужен пароль\n", "WWW-Authenticate: Basic realm=\"stillctl\", charset=\"UTF-8\"\r\n", close),
                        close);
        switch (route) {
            case Page: return Send(s, Response(200, "text/html; charset=utf-8", page_, {}, close), close);
            case Script: return Send(s, Response(200, "text/javascript; charset=utf-8", script_, {}, close), close);
            case Style: return Send(s, Response(200, "text/css; charset=utf-8", style_, {}, close), close);
            case State: return Send(s, Response(200, "application/json", StateBody(), {}, close), close);
            case History: return Send(s, Response(200, "application/json", HistoryBody(), {}, close), close);
            case Events: return OpenStream(s, c);
            case None: break;
        }
        return true;
    }

    void missingHandler(const QHttpServerRequest&, QTcpSocket* s) override {
        Send(s, Response(404, "text/plain; charset=utf-8", "Не найдено\n", {}, false));
    }

private:
    struct Conn {
        SteadyClock::time_point deadline;
        int64_t received = 0;
        bool stream = false;
    };

    bool Send(QTcpSocket* s, const QByteArray& bytes, bool close = false) {
        s->write(bytes);
        // Closes only after the bytes already written have gone out, unlike abort(), which
        // discards them.
        if (close) s->disconnectFromHost();
        return true;
    }

    // Answered and closed; a peer that never reads the answer is cut off soon.
    void Refuse(QTcpSocket* s, const QByteArray& answer) {
        s->write(answer);
        s->disconnectFromHost();
        // If the socket is closed already, its `disconnected` signal has passed and would never
        // trigger the deletion connected below.
        if (s->state() == QAbstractSocket::UnconnectedState) {
            s->deleteLater();
            return;
        }
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        // With the socket as context, the timer lapses if the socket is destroyed first.
        QTimer::singleShot(1000, s, [s] { s->abort(); });
    }

    void Drop(QTcpSocket* s, const QByteArray& answer = {}) {
        ++feed_->dropped;
        if (!answer.isEmpty()) s->write(answer);
        s->disconnectFromHost();
        QTimer::singleShot(1000, s, [s] { s->abort(); });
    }

    void OnBytes(QTcpSocket* s) {
        auto it = conns_.find(s);
        if (it == conns_.end()) return;
        Conn& c = it->second;
        // Runs before the HTTP layer reads, so the sum grows over the pieces of one request: 5000
        // bytes and, once those are read, 4000 more make 9000, over the default 8192, and bring
        // the 431.
        c.received += s->bytesAvailable();
        if (c.received > limits_.MaxRequestBytes || c.stream) {
            // Nothing more is parsed from this peer.
            QObject::disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
            // The disconnect above also cut off the HTTP layer's own slot; what has arrived so far
            // is thrown away.
            s->readAll();
            if (c.stream) {
                Drop(s);
            } else {
                Drop(s, Plain(431, "Слишком длинный запрос\n"));
            }
        }
    }

    bool OpenStream(QTcpSocket* s, Conn& c) {
        if (feed_->streams >= limits_.MaxStreams) {
            ++feed_->refused;
            return Send(s, Response(503, "text/plain; charset=utf-8", "Слишком много подключений\n", "Retry-After: 5\r\n", true), true);
        }
        // What was handed over since the last look goes into the opening, not after it.
        Drain();
        // Set after Drain, which writes to marked streams: marked earlier, this one would get
        // events ahead of its own headers, and then again within the opening texts.
        c.stream = true;
        ++feed_->streams;
        // No Content-Length is given, as the body goes on until the connection closes.
        QByteArray head = "HTTP/1.1 200 OK\r\n" + kCommonHeaders +
                          "Content-Type: text/event-stream; charset=utf-8\r\n"
                          "X-Accel-Buffering: no\r\n\r\n";
        head += "retry: 2000\n\n";
        head += Event("history", HistoryBody().toStdString());
        head += Event("logs", LogBody());
        head += Event("state", stateJson_.empty() ? std::string("{}") : stateJson_);
        s->write(head);
        return true;
    }

    std::string LogBody() const {
        std::string j = "[";
        for (size_t i = 0; i < log_ring_.size(); ++i) j += (i ? "," : "") + log_ring_[i];
        return j + "]";
    }
    QByteArray StateBody() const {
        return QByteArray::fromStdString("{\"state\":" + (stateJson_.empty() ? std::string("{}") : stateJson_) +
                                         ",\"log\":" + LogBody() + "}");
    }
    QByteArray HistoryBody() {
        // HistoryJson yields at least an object with its two keys, so an empty string can stand
        // for "not built yet".
        if (historyJson_.empty()) historyJson_ = HistoryJson(history_);
        return QByteArray::fromStdString(historyJson_);
    }

    // From the socket's destroyed signal: the pointer is only a key here, never used.
    void Forget(QTcpSocket* s) {
        auto it = conns_.find(s);
        if (it == conns_.end()) return;
        if (it->second.stream) --feed_->streams;
        conns_.erase(it);
        feed_->connections = static_cast<int>(conns_.size());
    }

    // Poll runs this after Drain, so a stream's backlog includes the events just written. Streams
    // are judged by unsent bytes and other connections by their deadline.
    void Sweep() {
        const auto now = SteadyClock::now();
        std::vector<QTcpSocket*> late;
        for (auto& [s, c] : conns_) {
            // Sockets already closing are passed over, so one being dropped is not counted again.
            if (s->state() != QAbstractSocket::ConnectedState) continue;
            if (c.stream ? s->bytesToWrite() > limits_.MaxStreamBacklog : now > c.deadline) late.push_back(s);
        }
        // Aborted after the walk, so that nothing abort() sets off can change conns_ while it is
        // being iterated.
        for (QTcpSocket* s : late) {
            ++feed_->dropped;
            s->abort();
        }
    }

    WebConfig cfg_;
    WebLimits limits_;
    std::shared_ptr<WebFeed> feed_;
    // Belongs to the thread function, which declares it before this object, so it outlives it.
    QEventLoop& loop_;
    WebListener* listener_ = nullptr;
    QTimer* poll_ = nullptr;
    std::unordered_map<QTcpSocket*, Conn> conns_;
    QByteArray page_, script_, style_;
    std::string stateJson_;
    uint64_t ticks_ = 0;
    std::deque<std::string> log_ring_;
    std::vector<WebSample> history_;
    std::string historyJson_;  // of history_, made when first asked for
};

void WebListener::incomingConnection(qintptr fd) { core_.Accept(fd); }

WebServer::WebServer(WebConfig config, WebLimits limits)
    : cfg_(std::move(config)), limits_(limits), feed_(std::make_shared<WebFeed>()) {}

WebServer::~WebServer() { Stop(); }

// Waits up to kWebStopWait for the thread to report its port; a refusal or a silence ends in Stop,
// with the reason in `why`.
bool WebServer::Start(std::string& why) {
    if (running_) return true;
    // The thread is a plain one, and every answer between it and this one passes a promise or
    // the feed's mutex, never Qt's queue: all the main thread ever does is lock for a copy.
    struct Listened {
        quint16 port = 0;
        std::string why;
    };
    // Shared with the thread, because Start may give up waiting and return before the thread sets
    // its answer.
    auto listened = std::make_shared<std::promise<Listened>>();
    auto ended = std::make_shared<std::promise<void>>();
    std::future<Listened> answer = listened->get_future();
    ended_ = ended->get_future();
    WebConfig cfg = cfg_;
    // The password is the thread's alone from here on.
    volatile char* v = cfg_.Password.data();
    // Written through a volatile pointer, so the compiler cannot drop these stores as dead ahead
    // of clear().
    for (size_t i = 0; i < cfg_.Password.size(); ++i) v[i] = 0;
    cfg_.Password.clear();
    thread_ = std::thread([cfg = std::move(cfg), limits = limits_, feed = feed_, listened, ended]() mutable {
        {
            QEventLoop loop;
            WebCore core(std::move(cfg), limits, feed, loop);
            QString reason;
            Listened l;
            l.port = core.Listen(reason);
            l.why = reason.toStdString();
            const bool listening = l.port != 0;
            listened->set_value(std::move(l));
            if (listening) loop.exec();
        }
        // Set once the block above has destroyed the core and the loop, so waiting on ended_
        // covers the closing of the connections too.
        ended->set_value();
    });
    Listened l;
    if (answer.wait_for(kWebStopWait) == std::future_status::ready) l = answer.get();
    else l.why = "сервер не ответил";
    // Must be true before Stop is called below: Stop returns at once otherwise, and a thread
    // neither joined nor detached would end the program when its object is destroyed.
    running_ = true;
    if (l.port == 0) {
        why = l.why;
        Stop();
        return false;
    }
    port_ = l.port;
    return true;
}

void WebServer::Publish(const WebView& view) {
    if (!running_) return;
    // Compared with the main thread's own copy, outside the lock. An unchanged view still counts a
    // tick and sets `pending`, so streams get a "tick" event.
    const bool changed = !published_ || !(view == last_);
    if (changed) {
        last_ = view;
        published_ = true;
    }
    std::lock_guard<std::mutex> lock(feed_->m);
    if (changed) {
        feed_->view = view;
        feed_->viewChanged = true;
    }
    ++feed_->ticks;
    feed_->pending = true;
}

void WebServer::AddLogLine(const std::string& text, uint8_t level, const LocalTime& at) {
    if (!running_) return;
    std::lock_guard<std::mutex> lock(feed_->m);
    // Sent with the next tick's notice; more than the page keeps is never needed.
    if (feed_->lines.size() >= kWebLogLines) feed_->lines.erase(feed_->lines.begin());
    feed_->lines.push_back({text, level, at});
}

void WebServer::AddSamples(std::vector<WebSample> samples, bool restarted) {
    if (!running_) return;
    std::lock_guard<std::mutex> lock(feed_->m);
    if (restarted) {
        // Samples not yet collected belong to the history that has just ended, so they go before
        // the new ones are added.
        feed_->samples.clear();
        feed_->restarted = true;
    }
    for (WebSample& s : samples) feed_->samples.push_back(s);
    // Keeps the newest if the server thread falls behind: 200005 waiting samples lose their first
    // 5.
    if (feed_->samples.size() > kMaxSamples) feed_->samples.erase(feed_->samples.begin(), feed_->samples.end() - kMaxSamples);
}

void WebServer::Stop(std::chrono::milliseconds wait) {
    if (!running_) return;
    running_ = false;
    port_ = 0;
    // The thread closes every connection and ends at its next look.
    feed_->stop = true;
    // A ready future means the thread has nothing left but to return, so join() does not hold up
    // the caller.
    if (ended_.wait_for(wait) == std::future_status::ready) thread_.join();
    else thread_.detach();  // left behind with what it owns and its share of the feed
}

// Each counter is read on its own, so the figures may come from slightly different moments.
WebStats WebServer::Stats() const {
    WebStats s;
    s.Connections = feed_->connections;
    s.Streams = feed_->streams;
    s.Requests = feed_->requests;
    s.Refused = feed_->refused;
    s.Dropped = feed_->dropped;
    return s;
}
