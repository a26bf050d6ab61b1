// A program a test starts, ended with the test, pass or fail. The child leads a process group
// of its own, so whatever it starts in turn (a supervisor's controller) is ended with it; and it
// gets SIGKILL should the test's thread that started it die first (a test killed at its time
// limit), so nothing of a test outlives it to hold a port or a terminal a later test needs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ChildStart {
    std::vector<std::string> args;
    enum class Out { Inherit,
                     Pipe,
                     File } out = Out::Inherit;
    bool errorToo = true;  // standard error goes where standard output goes
    std::string file;      // Out::File
    bool append = false;
    std::vector<std::string> env;  // the whole environment; empty: the test's own
    bool searchPath = false;       // args[0] looked up in PATH

    static ChildStart Piped(std::vector<std::string> args, bool errorToo = true) {
        ChildStart c;
        c.args = std::move(args);
        c.out = Out::Pipe;
        c.errorToo = errorToo;
        return c;
    }
    static ChildStart ToFile(std::vector<std::string> args, std::string file, bool append) {
        ChildStart c;
        c.args = std::move(args);
        c.out = Out::File;
        c.file = std::move(file);
        c.append = append;
        return c;
    }
};

class TestChild {
public:
    explicit TestChild(const ChildStart& how);
    ~TestChild() { End(); }
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    // Out::Pipe: the read end of the child's output; the caller owns it from then on.
    int TakeOutput() {
        const int fd = out_;
        out_ = -1;
        return fd;
    }
    // The status as waitpid gives it once the child has ended, nothing if it did not within
    // `limit`. The ended child stays unreaped (a zombie) until End, so that its process
    // group, and with it the group's number, lives until whatever else is in it is ended too.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    bool Running() { return Started() && !Wait(std::chrono::milliseconds(0)); }
    void Signal(int sig);
    // `first` to the child, up to `grace` for it to end, then SIGKILL to its whole group; reaped.
    void End(int first = 9 /* SIGKILL */, std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> status_;
    bool reaped_ = false;
};
