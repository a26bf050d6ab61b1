#include "core/PasswordFile.h"

#include <fstream>
#include <system_error>

namespace {
constexpr size_t kMaxPasswordFileBytes = 4096;
}

// Windows guards the file by its access list, which the program folder's owner sets; there
// are no mode bits to check here.
PasswordFileResult ReadPasswordFile(const std::filesystem::path& path, std::string& password) {
    password.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return PasswordFileResult::Missing;
    if (!std::filesystem::is_regular_file(path, ec)) return PasswordFileResult::NotAFile;
    if (std::filesystem::file_size(path, ec) > kMaxPasswordFileBytes) return PasswordFileResult::TooLong;
    std::ifstream f(path, std::ios::binary);
    if (!f) return PasswordFileResult::Unreadable;
    std::getline(f, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return PasswordFileResult::Ok;
}
