#include "log/LogFile.h"

#include <windows.h>

#include <string>

namespace log_platform {

LogAppended AppendLines(const std::filesystem::path& file, std::string_view bomIfEmpty,
                        const std::vector<std::string>& lines) {
    // Others may read (and rotate) the file while it is open. FILE_FLAG_OPEN_REPARSE_POINT
    // opens a symbolic link itself rather than its target, so that it can be refused below.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(h);
        return {0, true};
    }
    LARGE_INTEGER size{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size) ||
        !::SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END)) {
        ::CloseHandle(h);
        return {};
    }
    std::string text;
    if (size.QuadPart == 0) text = bomIfEmpty;
    std::vector<size_t> ends;
    ends.reserve(lines.size());
    for (const std::string& l : lines) {
        text += l;
        ends.push_back(text.size());
    }
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(text.size() - done);
        if (!::WriteFile(h, text.data() + done, chunk, &written, nullptr) || written == 0) break;
        done += written;
    }
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= done) ++whole;
    // A line cut short by a full disk is taken back.
    if (done < text.size() && done > 0) {
        LARGE_INTEGER keep = size;
        if (whole > 0) keep.QuadPart += static_cast<LONGLONG>(ends[whole - 1]);
        if (!::SetFilePointerEx(h, keep, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) whole = 0;
    }
    if (!::CloseHandle(h)) whole = 0;
    return {whole, false};
}

}  // namespace log_platform
