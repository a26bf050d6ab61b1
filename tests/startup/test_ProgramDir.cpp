#include <gtest/gtest.h>

#include <filesystem>

#include "startup/ProgramDir.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

TEST(ProgramDir, TheExecutablesFolderWhenWritableElseTheUserFolder) {
    TempDir t;
    auto exe = t / "bin";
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
    std::filesystem::permissions(exe, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(FolderWritable(exe));
    EXPECT_EQ(ChooseProgramDir(exe, user), user);
    EXPECT_TRUE(std::filesystem::is_empty(exe));  // no probe left behind
}

// Installed, the bin folder is shared by every program of the system and may be writable (for
// root, or a prefix in the user's home): the program's files go to the user folder all the same.
TEST(ProgramDir, AnInstalledProgramKeepsItsFilesInTheUserFolderEvenWhenItsFolderIsWritable) {
    TempDir t;
    auto user = t / "user";
    const struct {
        const char* exe;
        const char* menuEntry;  // made beside it, "" for none
        bool installed;
    } cases[] = {
        {"usr/bin", "usr/share/applications/stillctl.desktop", true},
        {"prefix/bin", "prefix/share/applications/stillctl.desktop", true},
        {"usr/bin", "usr/share/applications/other.desktop", false},         // another program's entry
        {"build/app", "build/share/applications/stillctl.desktop", false},  // not a bin folder
        {"run", "", false},
    };
    for (const auto& c : cases) {
        TempDir root;
        auto exe = root / c.exe;
        std::filesystem::create_directories(exe);
        if (*c.menuEntry) {
            std::filesystem::create_directories((root / c.menuEntry).parent_path());
            WriteFileBytes(root / c.menuEntry, "[Desktop Entry]\n");
        }
        EXPECT_EQ(InstalledLayout(exe), c.installed) << c.exe << " " << c.menuEntry;
        EXPECT_EQ(ChooseProgramDir(exe, user), c.installed ? user : exe) << c.exe << " " << c.menuEntry;
        EXPECT_TRUE(std::filesystem::is_empty(exe));
    }
}
