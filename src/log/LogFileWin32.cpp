#include "log/LogFile.h"

#include <windows.h>

#include <string>

namespace log_platform {

bool AppendWhole(const std::filesystem::path& file, std::string_view bomIfEmpty, std::string_view bytes) {
    // Others may read (and rotate) the file while it is open.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size) ||
        !::SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END)) {
        ::CloseHandle(h);
        return false;
    }
    std::string text;
    if (size.QuadPart == 0) text = bomIfEmpty;
    text += bytes;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(text.size() - done);
        if (!::WriteFile(h, text.data() + done, chunk, &written, nullptr) || written == 0) {
            ok = false;
            break;
        }
        done += written;
    }
    // A line cut short by a full disk is taken back.
    if (!ok && done > 0 && ::SetFilePointerEx(h, size, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
    ok = ::CloseHandle(h) != 0 && ok;
    return ok;
}

}  // namespace log_platform
