// The program's HID backend: hidapi (the hidraw backend on Linux, SetupAPI on Windows).
#pragma once

#include <string>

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
    std::unique_ptr<HidDevice> OpenPath(const std::string& path) override;

    // hidapi's reason for the last failed OpenPath ("" when it gave none).
    const std::string& LastOpenError() const { return lastOpenError_; }

private:
    bool ready_ = false;
    std::string lastOpenError_;
};
