#include "log/LogFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace log_platform {

bool AppendWhole(const std::filesystem::path& file, std::string_view bomIfEmpty, std::string_view bytes) {
    // O_NONBLOCK: a pipe put in the file's place must not hold the main thread until a reader
    // comes (without one the open fails at once; with one, fstat below refuses it).
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string text;
    if (st.st_size == 0) text = bomIfEmpty;
    text += bytes;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Only this program appends to its logs, so the file ended where it ended before. Should
    // even that fail, the line stays cut: nothing more can be done about it here.
    if (!ok && done > 0 && ::ftruncate(fd, st.st_size) != 0) ok = false;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

}  // namespace log_platform
