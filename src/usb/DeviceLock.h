// One controller at a time on an output device, whoever runs it: an advisory lock (flock) on
// the device node, which the system drops when the holding process ends, however it ends. Two
// controllers of one plant started from two users' folders would otherwise both send their
// words to it, and its valves would chatter.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class DeviceNodeLocks {
public:
    // The lock of the node at path, shared by every holder from this object (the presence
    // check opens a device a second time while the link holds it). Null when another process,
    // or another DeviceNodeLocks, holds it. A node that cannot be locked at all (no such call
    // on this system, or the node cannot be opened for it) gives a lock that guards nothing.
    std::shared_ptr<void> Acquire(const std::string& path);

private:
    std::mutex m_;
    std::map<std::string, std::weak_ptr<void>> held_;
};
