// Debian's headless Chromium for the page's tests. Run once (--dump-dom, --screenshot) through
// ChildProcess; or driven over its DevTools pipe (descriptors 3 and 4, messages ended by a
// NUL), for what needs a page that stays open while the program changes under it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace webtest {

// Builds the command line for headless Chromium and drives one such browser over a pair of pipes.
// The DevTools constructor starts the browser; Open must succeed before Eval, WaitTrue or
// Screenshot, since it obtains the session id they send along. Requests go through Call, which
// writes one JSON message and reads until the answer with the same id arrives, so calls run one
// after another. A refused or late answer comes back as an empty optional or false.
inline std::vector<std::string> ChromiumArgs(const std::filesystem::path& profile, int width, int height) {
    return {CHROMIUM_PATH, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
            "--no-first-run", "--disable-extensions", "--user-data-dir=" + profile.string(),
            "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
}

// Owns the browser's process group and two pipe ends, so it cannot be copied: a second destructor
// would close and kill the same ones again. If the pipes cannot be made, to_ stays -1 and Call
// fails at once.
class DevTools {
public:
    DevTools(const std::filesystem::path& profile, int width, int height) : width_(width), height_(height) {
        int in[2], out[2];  // in: to the browser (its 3), out: from it (its 4)
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        // Built before fork, so that the child has just system calls left up to execv; allocating
        // there could hang on a heap lock held by another thread. argv points into args.
        std::vector<std::string> args = ChromiumArgs(profile, width, height);
        args.push_back("--remote-debugging-pipe");
        args.push_back("about:blank");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Set here and again in the parent, so the group exists whichever of the two runs
            // first.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers a parent that dies from now on; one that died between fork
            // and prctl shows by the changed parent id.
            if (getppid() != parent) _exit(127);
            dup2(in[0], 3);
            dup2(out[1], 4);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
        ::close(devnull);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~DevTools() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        // The negative id signals the whole group, helper processes included; waitpid then reaps
        // the browser so that no zombie stays.
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    DevTools(const DevTools&) = delete;
    DevTools& operator=(const DevTools&) = delete;

    // A page of its own on `url`; false when the browser did not give one.
    bool Open(const std::string& url) {
        // Sent without a session, as there is none yet. With flatten, messages for the page travel
        // on the same pipe with sessionId at their top level, as Call writes them.
        const auto target = Call("Target.createTarget", {{"url", url}}, false);
        if (!target || !target->contains("targetId")) return false;
        const auto attached =
            Call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, false);
        if (!attached || !attached->contains("sessionId")) return false;
        session_ = (*attached)["sessionId"];
        // The headless window has a least width of its own; a phone's is set on the page.
        return Call("Emulation.setDeviceMetricsOverride",
                    {{"width", width_}, {"height", height_}, {"deviceScaleFactor", 1}, {"mobile", width_ < 600}})
            .has_value();
    }
    // The value of a script expression in the page.
    std::optional<nlohmann::json> Eval(const std::string& expression) {
        const auto r = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        if (!r || !r->contains("result")) return std::nullopt;
        // A result without a value, such as undefined, becomes a JSON null; an empty optional
        // means that no usable answer came.
        return (*r)["result"].value("value", nlohmann::json());
    }
    // Waits until the expression is true in the page.
    bool WaitTrue(const std::string& expression, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto v = Eval(expression);
            // Anything but a boolean true means "not yet", so an expression that throws while the
            // page is loading is tried again.
            if (v && v->is_boolean() && v->get<bool>()) return true;
            ::usleep(100000);
        }
        return false;
    }
    bool Screenshot(const std::filesystem::path& file) {
        const auto r = Call("Page.captureScreenshot", {{"format", "png"}});
        if (!r || !r->contains("data")) return false;
        const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString((*r)["data"].get<std::string>()));
        std::ofstream(file, std::ios::binary).write(png.constData(), png.size());
        return !png.isEmpty();
    }

private:
    std::optional<nlohmann::json> Call(const std::string& method, nlohmann::json params, bool inPage = true,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (to_ < 0) return std::nullopt;
        nlohmann::json msg = {{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
        if (inPage) msg["sessionId"] = session_;
        const std::string text = msg.dump() + '\0';
        if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Messages are cut at the NUL; a partial one stays in buf_ for the next read, even
            // across calls.
            for (size_t nul; (nul = buf_.find('\0')) != std::string::npos;) {
                const std::string one = buf_.substr(0, nul);
                buf_.erase(0, nul + 1);
                const auto reply = nlohmann::json::parse(one, nullptr, false);
                // Events carry no id and read as -1, while real ids start at 1. A late answer to
                // an earlier call has a smaller id and is dropped too.
                if (reply.is_object() && reply.value("id", -1) == id_)
                    return reply.contains("result") ? std::optional(reply["result"]) : std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{from_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, where the time left is worked out
            // anew.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    int width_, height_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int id_ = 0;
    std::string session_;
    std::string buf_;
};

}  // namespace webtest
