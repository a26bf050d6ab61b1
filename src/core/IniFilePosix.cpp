#include "core/IniFilePlatform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ini_platform {

struct File {
    int fd;
};

File* Create(const std::filesystem::path& p) {
    // O_NOFOLLOW: a planted link must not redirect the settings text elsewhere.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    return new File{fd};
}

bool ReadOnly(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    if (::access(p.c_str(), W_OK) != 0) return errno != ENOENT;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void KeepAttributes(File* f, const std::filesystem::path& replaced) {
    struct stat st {};
    if (::stat(replaced.c_str(), &st) != 0) return;
    // Only root may give the file away; anyone else keeps it as his own, silently.
    [[maybe_unused]] int r = ::fchown(f->fd, st.st_uid, st.st_gid);
    ::fchmod(f->fd, st.st_mode & 07777);
}

bool Write(File* f, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(f->fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool SyncClose(File* f) {
    bool ok = ::fsync(f->fd) == 0;
    ok = ::close(f->fd) == 0 && ok;
    delete f;
    return ok;
}

void Close(File* f) {
    ::close(f->fd);
    delete f;
}

bool Replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself lives in the folder: flush it too. The new file is in place already,
    // so a folder that cannot be flushed is no failure.
    std::filesystem::path dir = to.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace ini_platform
