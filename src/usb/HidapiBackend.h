// The program's HID backend: hidapi (the hidraw backend on Linux, SetupAPI on Windows).
#pragma once

#include <filesystem>
#include <string>

#include "usb/DeviceLock.h"
#include "usb/HID_Module.h"

class HidapiBackend : public HidBackend {
public:
    // Initialises hidapi; the last backend destroyed shuts it down again.
    HidapiBackend();
    ~HidapiBackend() override;
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    // False when hidapi could not be initialised; it then lists nothing and opens nothing.
    bool Ready() const { return ready_; }

    std::vector<HidDeviceInfo> Enumerate() override;
    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
    // Takes the device node's lock too (DeviceNodeLocks): a device another controller drives
    // does not open.
    std::unique_ptr<HidDevice> OpenPath(const std::string& path) override;
    bool TakenByAnother(const std::string& path) override { return !takenPath_.empty() && takenPath_ == path; }

    // hidapi's reason for the last failed OpenPath ("" when it gave none).
    const std::string& LastOpenError() const { return lastOpenError_; }

private:
    bool ready_ = false;
    std::string lastOpenError_;
    std::string takenPath_;  // the last OpenPath failed on this path's lock
    DeviceNodeLocks locks_;
};

// The USB socket of a hidraw node ("/dev/hidraw3" -> "1-3.2": bus 1, port 3 of the root hub,
// port 2 of the hub there), read from the kernel's device tree under sysRoot; empty when the
// node is not a USB device or the tree does not tell.
std::string UsbSocketOfHidraw(const std::string& nodePath, const std::filesystem::path& sysRoot = "/sys");
