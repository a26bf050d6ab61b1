/*
 * Reads a password from a small private file: opens it, checks the open file, reads it into a
 * stack buffer, keeps the first line and wipes the buffer. The password stays empty unless the
 * result is Ok.
 */
#include "core/PasswordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr size_t kMaxPasswordFileBytes = 4096;
}

PasswordFileResult ReadPasswordFile(const std::filesystem::path& path, std::string& password) {
    password.clear();
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so that
    // it can be reported as NotAFile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? PasswordFileResult::Missing : PasswordFileResult::Unreadable;
    struct stat st {};
    PasswordFileResult r = PasswordFileResult::Ok;
    // Checked on the open file itself, so that what is checked is what is read.
    if (::fstat(fd, &st) != 0) r = PasswordFileResult::Unreadable;
    else if (!S_ISREG(st.st_mode)) r = PasswordFileResult::NotAFile;
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0))
        r = PasswordFileResult::OpenToOthers;
    else if (st.st_size > static_cast<off_t>(kMaxPasswordFileBytes)) r = PasswordFileResult::TooLong;
    if (r == PasswordFileResult::Ok) {
        char buf[kMaxPasswordFileBytes];
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                r = PasswordFileResult::Unreadable;
                break;
            }
            // read may deliver less than asked, so the loop goes on until the end of the file or a
            // full buffer.
            if (n == 0 || (got += static_cast<size_t>(n)) == sizeof buf) break;
        }
        if (r == PasswordFileResult::Ok) {
            size_t end = 0;
            while (end < got && buf[end] != '\r' && buf[end] != '\n') ++end;
            password.assign(buf, end);
        }
        // The copy on the stack is not left behind.
        volatile char* v = buf;
        // Without volatile the compiler could drop these writes, as buf is not read again.
        for (size_t i = 0; i < got; ++i) v[i] = 0;
    }
    ::close(fd);
    return r;
}
