/*
 * Does the disk steps of an atomic save with Win32 calls. Each File owns one open handle, to be
 * released once through either SyncClose or Close.
 */
#include "core/IniFilePlatform.h"

#include <windows.h>

namespace ini_platform {

struct File {
    HANDLE h;
};

File* Create(const std::filesystem::path& p) {
    // Share mode 0 keeps others from opening the file until it is closed.
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return new File{h};
}

bool ReadOnly(const std::filesystem::path& p) {
    const DWORD a = ::GetFileAttributesW(p.c_str());
    // A missing file fails the query and counts as writable.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

// The new file takes the old one's place by rename; its attributes are the ones it was made with.
void KeepAttributes(File*, const std::filesystem::path&) {}

bool Write(File* f, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so a larger text goes out in pieces.
        const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(f->h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool SyncClose(File* f) {
    bool ok = ::FlushFileBuffers(f->h) != 0;
    // CloseHandle stands before && so that it runs even after a failed flush.
    ok = ::CloseHandle(f->h) != 0 && ok;
    delete f;
    return ok;
}

void Close(File* f) {
    ::CloseHandle(f->h);
    delete f;
}

bool Replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace ini_platform
