/*
 * Re-runs the current test as another user and turns the child's result into expectations of this
 * process. The child comes back into the same function, finds itself not root, gets false and runs
 * the case's body, which ends the recursion.
 */
#include "support/Unprivileged.h"

#ifdef _WIN32
bool RanUnprivileged() { return false; }
#else
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestChild.h"

extern char** environ;

namespace fs = std::filesystem;

bool RanUnprivileged() {
    if (::geteuid() != 0) return false;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

    TempDir shared;
    std::error_code ec;
    fs::permissions(shared.path(), fs::perms::all, ec);
    const fs::path program = shared / "unprivileged_test";
    // The link leads to the running binary; the build folder itself may be closed to the other
    // user.
    fs::copy_file("/proc/self/exe", program, ec);
    EXPECT_FALSE(ec) << "copy of the test program: " << ec.message();
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec, ec);
    const fs::path output = shared / "output.txt";

    // The environment as it is, with TMPDIR in the shared folder and no report file of root's.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // Both are dropped here, and TMPDIR is added again below, so that the child sees a single
        // value.
        if (std::strncmp(*e, "TMPDIR=", 7) == 0 || std::strncmp(*e, "GTEST_OUTPUT=", 13) == 0) continue;
        env.emplace_back(*e);
    }
    env.push_back("TMPDIR=" + shared.path().string());
    ChildStart how = ChildStart::ToFile(
        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", program.string(), filter}, output.string(), false);
    how.env = env;
    how.searchPath = true;
    TestChild child(how);
    if (!child.Started()) {
        ADD_FAILURE() << "setpriv (util-linux) could not be started: " << std::strerror(errno);
        return true;
    }
    // A child that has not ended in two minutes yields -1, for which WIFEXITED is false, so a hang
    // fails the check below.
    const int status = child.Wait(std::chrono::minutes(2)).value_or(-1);
    // Ended before the output is read, so that nothing in the group is still writing to it.
    child.End();
    const std::string out = ReadFileBytes(output);
    // The filter must have found the case: a child that ran nothing passes too.
    const bool ran = out.find("[  PASSED  ] 1 test.") != std::string::npos;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && ran)
        << "as nobody, " << filter << ":\n"
        << out;
    return true;
}
#endif
