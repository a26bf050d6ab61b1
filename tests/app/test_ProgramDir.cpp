#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "app/ProgramDir.h"
#include "support/TempDir.h"

TEST(ProgramDir, TheExecutablesFolderWhenWritableElseTheUserFolder) {
    TempDir t;
    auto exe = t / "bin";
    auto user = t / "user" / "data";
    std::filesystem::create_directory(exe);
    EXPECT_EQ(ChooseProgramDir(exe, user), exe);

    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    std::filesystem::permissions(exe, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(ChooseProgramDir(exe, user), user);
    EXPECT_TRUE(std::filesystem::is_directory(user));
}

TEST(ProgramDir, AMissingFolderIsNotWritable) {
    TempDir t;
    EXPECT_FALSE(FolderWritable(t / "missing"));
    EXPECT_TRUE(FolderWritable(t.path()));
}
