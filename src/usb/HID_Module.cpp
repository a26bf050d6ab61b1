/*
 * Searches a backend's listing by vendor, product and version and opens what matches.
 * HID_Enumerate filters the listing; HID_Open then counts through the result, while HID_OpenAt
 * looks in it for a socket. No state is kept between calls: each search lists the devices anew, so
 * an index holds only for the listing it was counted in.
 */
#include "usb/HID_Module.h"

#include <algorithm>

namespace {

bool Matches(const HidDeviceInfo& d, uint16_t vendorId, uint16_t productId, int16_t version) {
    // A release of 0x8000 or more is passed as a negative version, -32768 for 0x8000; 0xFFFF
    // cannot be asked for, since -1 means any.
    return d.vendorId == vendorId && d.productId == productId &&
           (version == kHidAnyVersion || d.release == static_cast<uint16_t>(version));
}

}  // namespace

std::vector<HidDeviceInfo> HID_Enumerate(HidBackend& backend, uint16_t vendorId, uint16_t productId) {
    std::vector<HidDeviceInfo> out;
    std::vector<HidDeviceInfo> listed = backend.Enumerate(vendorId, productId);
    if (listed.size() > static_cast<size_t>(kHidMaxExamined)) listed.resize(kHidMaxExamined);
    for (HidDeviceInfo& d : listed) {
        // A backend's default Enumerate ignores the IDs, so they are checked again here.
        if (d.vendorId != vendorId || d.productId != productId) continue;
        if (std::any_of(out.begin(), out.end(), [&](const HidDeviceInfo& o) { return o.path == d.path; })) continue;
        out.push_back(std::move(d));
    }
    return out;
}

HID_Handle HID_Open(HidBackend& backend, uint16_t vendorId, uint16_t productId, int16_t version,
                    uint16_t index) {
    const std::vector<HidDeviceInfo> devices = HID_Enumerate(backend, vendorId, productId);
    int matches = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        // The attributes come with the listing, so only candidates are opened; a candidate
        // that cannot be opened (held exclusively, no permission) is not counted.
        if (!Matches(devices[i], vendorId, productId, version)) continue;
        HID_Handle h = backend.OpenPath(devices[i].path);
        // Ask right after the open, since the answer concerns the last OpenPath. Say A cannot be
        // opened, B is another controller's and C is free: A is skipped, B is number 0 and gives
        // null, C is number 1.
        if (!h && !backend.TakenByAnother(devices[i].path)) continue;
        if (matches == index) return h;
        ++matches;
    }
    return nullptr;
}

HID_Handle HID_OpenAt(HidBackend& backend, uint16_t vendorId, uint16_t productId, int16_t version,
                      const std::string& location) {
    if (location.empty()) return nullptr;
    for (const HidDeviceInfo& d : HID_Enumerate(backend, vendorId, productId)) {
        if (!Matches(d, vendorId, productId, version) || d.location != location) continue;
        // A device lists one node per usage: the first that opens.
        if (HID_Handle h = backend.OpenPath(d.path)) return h;
    }
    return nullptr;
}

bool HID_IsPresent(HidBackend& backend, uint16_t vendorId, uint16_t productId, int16_t version,
                   uint16_t index) {
    HID_Handle h = HID_Open(backend, vendorId, productId, version, index);
    const bool present = h != nullptr;
    HID_Close(h);
    return present;
}

void HID_Close(HID_Handle& handle) { handle.reset(); }

int HID_Write(HidDevice* handle, const uint8_t* bytes, int length) {
    if (!handle || !bytes || length <= 0) return 0;
    const int written = handle->Write(bytes, static_cast<size_t>(length));
    if (written <= 0) return 0;
    // Some systems pad a short report to the device's report length and count the padding.
    return std::min(written, length);
}
