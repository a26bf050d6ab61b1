// The owsim program serving a scenario on <dir>/ports/COM1 for the life of the object (and no
// longer than the test's).
#pragma once

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/TempDir.h"
#include "support/TestChild.h"

class SimProcess {
public:
    SimProcess(const TempDir& dir, const std::string& scenario, bool realtime = false) {
        const auto file = dir / "bus.txt";
        WriteFileBytes(file, scenario);
        const std::string link = (dir.path() / "ports" / "COM1").string();
        ChildStart how = ChildStart::Piped({OWSIM_PATH, "--scenario", file.string(), "--link", link}, false);
        if (realtime) how.args.push_back("--realtime");
        child_ = std::make_unique<TestChild>(how);
        // The first line is the terminal's path; the link exists by then.
        const int fd = child_->TakeOutput();
        FILE* out = fd >= 0 ? fdopen(fd, "r") : nullptr;
        char line[256] = {};
        if (out && std::fgets(line, sizeof line, out)) pty_ = line;
        if (out) std::fclose(out);
        if (!pty_.empty() && pty_.back() == '\n') pty_.pop_back();
    }
    ~SimProcess() { child_->End(SIGTERM); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    const std::string& Pty() const { return pty_; }
    // Ends it at once, as a pulled adapter goes: no clean-up, its terminal simply hangs up.
    void Kill() { child_->End(SIGKILL); }

private:
    std::unique_ptr<TestChild> child_;
    std::string pty_;
};
