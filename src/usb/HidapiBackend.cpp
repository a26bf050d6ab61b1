#include "usb/HidapiBackend.h"

#include <hidapi.h>

#include <cwchar>
#include <mutex>

namespace {

// hid_init/hid_exit are process-wide; count the backends that rely on them.
std::mutex gInitMutex;
int gInitCount = 0;

class HidapiDevice : public HidDevice {
public:
    explicit HidapiDevice(hid_device* d) : dev_(d) {}
    ~HidapiDevice() override { hid_close(dev_); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    int Write(const uint8_t* bytes, size_t length) override {
        return hid_write(dev_, bytes, length);
    }

private:
    hid_device* dev_;
};

std::string Narrow(const wchar_t* w) {
    if (!w) return {};
    std::string out;
    std::mbstate_t st{};
    char buf[8];
    for (; *w; ++w) {
        const size_t n = std::wcrtomb(buf, *w, &st);
        if (n == static_cast<size_t>(-1)) out += '?';
        else out.append(buf, n);
    }
    return out;
}

}  // namespace

HidapiBackend::HidapiBackend() {
    std::lock_guard<std::mutex> lock(gInitMutex);
    if (gInitCount > 0 || hid_init() == 0) {
        ++gInitCount;
        ready_ = true;
    }
}

HidapiBackend::~HidapiBackend() {
    if (!ready_) return;
    std::lock_guard<std::mutex> lock(gInitMutex);
    if (--gInitCount == 0) hid_exit();
}

std::vector<HidDeviceInfo> HidapiBackend::Enumerate() { return Enumerate(0, 0); }

// 0 and 0 list every device.
std::vector<HidDeviceInfo> HidapiBackend::Enumerate(uint16_t vendorId, uint16_t productId) {
    std::vector<HidDeviceInfo> out;
    if (!ready_) return out;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (const hid_device_info* d = list; d; d = d->next) {
        HidDeviceInfo info;
        info.path = d->path ? d->path : "";
        info.vendorId = d->vendor_id;
        info.productId = d->product_id;
        info.release = d->release_number;
        out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return out;
}

std::unique_ptr<HidDevice> HidapiBackend::OpenPath(const std::string& path) {
    lastOpenError_.clear();
    if (!ready_) return nullptr;
    hid_device* d = hid_open_path(path.c_str());
    if (!d) {
        lastOpenError_ = Narrow(hid_error(nullptr));
        return nullptr;
    }
    return std::make_unique<HidapiDevice>(d);
}
