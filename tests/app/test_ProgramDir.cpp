/*
 * Checks the choice of the program's folder on real temporary folders: the executable's own if a
 * file can be written there, otherwise the user's.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ProgramDir.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

TEST(ProgramDir, TheExecutablesFolderWhenWritableElseTheUserFolder) {
    TempDir t;
    auto exe = t / "bin";
    // Neither this folder nor its parent exists yet, so the last check shows that falling back
    // creates both levels.
    auto user = t / "user" / "data";
    std::filesystem::create_directory(exe);
    EXPECT_EQ(ChooseProgramDir(exe, user), exe);

    // A folder nobody can write into (root writes anywhere, so stand a file in its way).
    auto blocked = t / "blocked";
    WriteFileBytes(blocked, "x");
    EXPECT_EQ(ChooseProgramDir(blocked, user), user);
    EXPECT_TRUE(std::filesystem::is_directory(user));
}

TEST(ProgramDir, AMissingFolderIsNotWritable) {
    TempDir t;
    EXPECT_FALSE(FolderWritable(t / "missing"));
    EXPECT_TRUE(FolderWritable(t.path()));
}

TEST(ProgramDir, AFolderTheUserMayNotWriteGivesTheUserFolder) {
    if (RanUnprivileged()) return;
    TempDir t;
    auto exe = t / "bin";
    auto user = t / "user";
    std::filesystem::create_directory(exe);
    // Read and search rights without write: the folder can be entered but takes no new file.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(FolderWritable(exe));
    EXPECT_EQ(ChooseProgramDir(exe, user), user);
    EXPECT_TRUE(std::filesystem::is_empty(exe));  // no probe left behind
}
