/*
 * Lists and opens HID devices through hidapi, and finds the USB socket of a Linux hidraw node. The
 * library's start and end are shared by the backends of the process through a counter under a
 * mutex. OpenPath opens the device first and then takes its node lock; the returned handle owns
 * both. It also leaves behind the error text and the taken path, which describe the latest call
 * only.
 */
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
    HidapiDevice(hid_device* d, std::shared_ptr<void> lock) : dev_(d), lock_(std::move(lock)) {}
    // The body runs before the members are destroyed, so the device is closed while lock_ is still
    // held and no other controller can get in between.
    ~HidapiDevice() override { hid_close(dev_); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    int Write(const uint8_t* bytes, size_t length) override {
        return hid_write(dev_, bytes, length);
    }

private:
    hid_device* dev_;
    std::shared_ptr<void> lock_;  // released after the device is closed
};

std::string Narrow(const wchar_t* w) {
    if (!w) return {};
    std::string out;
    std::mbstate_t st{};
    char buf[8];
    for (; *w; ++w) {
        // Converts to the multibyte encoding of the current C locale; a character it cannot
        // express becomes a question mark.
        const size_t n = std::wcrtomb(buf, *w, &st);
        if (n == static_cast<size_t>(-1)) out += '?';
        else out.append(buf, n);
    }
    return out;
}

}  // namespace

HidapiBackend::HidapiBackend() {
    std::lock_guard<std::mutex> lock(gInitMutex);
    // Only the first backend calls hid_init. If that fails the count stays 0 and the next backend
    // tries again; this one stays not ready, and its destructor must leave the count alone.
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
#if defined(__linux__)
        info.location = UsbSocketOfHidraw(info.path);
#endif
        out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return out;
}

std::unique_ptr<HidDevice> HidapiBackend::OpenPath(const std::string& path) {
    lastOpenError_.clear();
    takenPath_.clear();
    if (!ready_) return nullptr;
    hid_device* d = hid_open_path(path.c_str());
    if (!d) {
        lastOpenError_ = Narrow(hid_error(nullptr));
        return nullptr;
    }
    // Tried only once the open has worked, so TakenByAnother is true only for a device that is
    // there and would open.
    std::shared_ptr<void> lock = locks_.Acquire(path);
    if (!lock) {
        hid_close(d);
        takenPath_ = path;
        lastOpenError_ = "устройство уже занято другой копией программы";
        return nullptr;
    }
    return std::make_unique<HidapiDevice>(d, std::move(lock));
}

std::string UsbSocketOfHidraw(const std::string& nodePath, const std::filesystem::path& sysRoot) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(nodePath).filename().string();
    if (name.rfind("hidraw", 0) != 0) return {};
    std::error_code ec;
    // /sys/class/hidraw/hidrawN leads to .../usb1/1-3/1-3.2/1-3.2:1.0/0003:18E0:5B2A.0004/hidraw/hidrawN:
    // the USB interface "1-3.2:1.0" names the socket before its colon.
    const fs::path real = fs::canonical(sysRoot / "class" / "hidraw" / name, ec);
    // The node is gone or sysRoot has no such tree: the socket is unknown, which is no error for
    // the caller.
    if (ec) return {};
    std::string socket;
    for (const fs::path& part : real) {
        const std::string s = part.string();
        const size_t colon = s.find(':');
        const size_t dash = s.find('-');
        if (colon == std::string::npos || dash == std::string::npos || dash == 0 || dash > colon) continue;
        const std::string head = s.substr(0, colon);
        const std::string tail = s.substr(colon + 1);
        const auto digitsOr = [](const std::string& t, const char* more) {
            return !t.empty() && t.find_first_not_of(std::string("0123456789") + more) == std::string::npos;
        };
        // In "1-3.2:1.0" the dash is at 1 and the colon at 5, so the head "1-3.2" splits into "1"
        // and "3.2" and the tail is "1.0": all pass. "0003:18E0:5B2A.0004" has no dash and was
        // skipped above.
        if (digitsOr(head.substr(0, dash), "") && digitsOr(head.substr(dash + 1), ".") && digitsOr(tail, "."))
            socket = head;  // the innermost interface counts
    }
    return socket;
}
