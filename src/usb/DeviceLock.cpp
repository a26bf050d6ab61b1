/*
 * Hands out one shared lock per path; the map keeps only weak pointers, so the last holder's
 * release closes the descriptor.
 */
#include "usb/DeviceLock.h"

#if defined(__unix__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

struct NodeLock {
    int fd = -1;
    ~NodeLock() {
#if defined(__unix__)
        if (fd >= 0) ::close(fd);  // drops the flock
#endif
    }
};

}  // namespace

std::shared_ptr<void> DeviceNodeLocks::Acquire(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    // flock treats each open separately, so opening the node again would collide with our own
    // lock; a live one is shared instead.
    if (auto held = held_[path].lock()) return held;
    auto node = std::make_shared<NodeLock>();
#if defined(__unix__)
    node->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (node->fd >= 0 && ::flock(node->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return nullptr;
        ::close(node->fd);  // a node that takes no lock: go on without one
        node->fd = -1;
    }
#endif
    held_[path] = node;
    return node;
}
