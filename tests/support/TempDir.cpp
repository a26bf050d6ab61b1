/*
 * Makes and removes the tests' scratch folders and moves whole files in and out as raw bytes.
 */
#include "support/TempDir.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

TempDir::TempDir() {
    static std::atomic<unsigned> seq{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        std::ostringstream name;
        name << "sc_test_" << rd() << "_" << seq++;
        path_ = base / name.str();
        std::error_code ec;
        // create_directory returns false when the name already exists, so a folder left by another
        // run is not reused and the next name is tried.
        if (std::filesystem::create_directory(path_, ec)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind: make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before increment() descends, so a locked folder is opened up before its contents
        // are listed.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The walk does not visit the top folder itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::filesystem::path& p) {
    // Binary mode keeps line endings as they are on disk.
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}
