/*
 * Simulates HID devices in memory. Enumerate lists the plugged devices, OpenPath turns a listed
 * path into a handle, and writes through that handle land in the device's own record. Tests share
 * that record through shared_ptr, so they can change its flags or read its reports while handles
 * are open.
 */
#include "FakeHid.h"

namespace {

class FakeHandle : public HidDevice {
public:
    explicit FakeHandle(std::shared_ptr<FakeHidDevice> d) : dev_(std::move(d)) { ++dev_->openHandles; }
    ~FakeHandle() override { --dev_->openHandles; }
    int Write(const uint8_t* bytes, size_t length) override {
        // Runs before the state check, so a device pulled while the hook blocks fails this write.
        if (dev_->beforeWrite) dev_->beforeWrite();
        if (!dev_->plugged || dev_->failWrites) return -1;
        dev_->reports.emplace_back(bytes, bytes + length);
        return static_cast<int>(length);
    }

private:
    std::shared_ptr<FakeHidDevice> dev_;
};

}  // namespace

std::shared_ptr<FakeHidDevice> FakeHidBackend::Add(uint16_t vendorId, uint16_t productId,
                                                   uint16_t release, const std::string& path) {
    auto d = std::make_shared<FakeHidDevice>();
    // Entries are never erased here, so numbers aren't reused: replugging a sole hidraw0 yields
    // hidraw1.
    d->info.path = path.empty() ? "/dev/hidraw" + std::to_string(devices.size()) : path;
    d->info.vendorId = vendorId;
    d->info.productId = productId;
    d->info.release = release;
    devices.push_back(d);
    return d;
}

std::shared_ptr<FakeHidDevice> FakeHidBackend::Replug(const std::shared_ptr<FakeHidDevice>& d) {
    d->plugged = false;
    // Flags, budget and usages restart at their defaults.
    auto again = Add(d->info.vendorId, d->info.productId, d->info.release);
    again->info.location = d->info.location;  // the same socket
    return again;
}

std::vector<HidDeviceInfo> FakeHidBackend::Enumerate() {
    ++enumerations;
    std::vector<HidDeviceInfo> out;
    for (const auto& d : devices)
        if (d->plugged)
            for (int u = 0; u < d->usages; ++u) out.push_back(d->info);
    return out;
}

std::unique_ptr<HidDevice> FakeHidBackend::OpenPath(const std::string& path) {
    for (const auto& d : devices) {
        if (!d->plugged || d->info.path != path) continue;
        if (d->heldExclusively || d->takenByAnother || d->openBudget == 0) return nullptr;
        // A budget of 2 allows two opens, then refuses; -1 is never decremented.
        if (d->openBudget > 0) --d->openBudget;
        ++d->opens;
        return std::make_unique<FakeHandle>(d);
    }
    return nullptr;
}

bool FakeHidBackend::TakenByAnother(const std::string& path) {
    for (const auto& d : devices)
        if (d->plugged && d->info.path == path) return d->takenByAnother;
    return false;
}
