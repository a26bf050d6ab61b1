#include "log/LogFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace log_platform {

LogAppended AppendLines(const std::filesystem::path& file, std::string_view bomIfEmpty,
                        const std::vector<std::string>& lines) {
    // O_NONBLOCK: a pipe put in the file's place must not hold the thread until a reader comes
    // (without one the open fails at once; with one, fstat below refuses it). O_NOFOLLOW: a
    // link planted under the name fails with ELOOP instead of being written through.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd < 0) return {0, errno == ELOOP};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    std::string text;
    if (st.st_size == 0) text = bomIfEmpty;
    std::vector<size_t> ends;  // where each line ends in text
    ends.reserve(lines.size());
    for (const std::string& l : lines) {
        text += l;
        ends.push_back(text.size());
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= done) ++whole;
    // Only this program appends to its logs, so the file ended where it ended before. Should
    // even that fail, the line stays cut: nothing more can be done about it here.
    const off_t keep = whole == 0 ? st.st_size : st.st_size + static_cast<off_t>(ends[whole - 1]);
    if (done < text.size() && done > 0 && ::ftruncate(fd, keep) != 0) whole = 0;
    if (::close(fd) != 0) whole = 0;
    return {whole, false};
}

}  // namespace log_platform
