// HID seam fake: a set of devices that can be plugged, pulled, held exclusively by another
// process, made to refuse writes or to take their time over them. Each device records the
// reports written to it. Not locked: a test with the link on its own thread touches the fake
// only while that thread is idle (OutputThread::WaitIdle).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usb/HID_Module.h"

struct FakeHidDevice {
    HidDeviceInfo info;
    bool plugged = true;
    bool heldExclusively = false;  // another process has it: opening fails
    bool takenByAnother = false;   // another controller drives it: opening fails, it still counts
    bool failWrites = false;
    int openBudget = -1;  // opens still allowed (-1: unlimited)
    int opens = 0;        // successful opens so far
    int openHandles = 0;
    int usages = 1;                             // listed this many times, as hidraw lists one per usage
    std::vector<std::vector<uint8_t>> reports;  // every successful write
    // Runs at the start of every write, on the writing thread: a device that takes its time
    // (blocks until a test lets it go, or sleeps). Set it before the link's thread starts.
    std::function<void()> beforeWrite;
};

class FakeHidBackend : public HidBackend {
public:
    // Adds a plugged device at the end of the enumeration order.
    std::shared_ptr<FakeHidDevice> Add(uint16_t vendorId, uint16_t productId, uint16_t release,
                                       const std::string& path = "");
    // Pulls the device: it leaves the listing, its open handles stay but their writes fail.
    void Unplug(const std::shared_ptr<FakeHidDevice>& d) { d->plugged = false; }
    // Plugs it in again, into the same socket, as a new device node: handles from before stay
    // dead.
    std::shared_ptr<FakeHidDevice> Replug(const std::shared_ptr<FakeHidDevice>& d);

    std::vector<HidDeviceInfo> Enumerate() override;
    std::unique_ptr<HidDevice> OpenPath(const std::string& path) override;
    bool TakenByAnother(const std::string& path) override;

    std::vector<std::shared_ptr<FakeHidDevice>> devices;
    int enumerations = 0;
};
