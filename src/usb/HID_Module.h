// HID device access: find a device by vendor, product and version, open it, write one output
// report, close it. Knows nothing of the report's contents and logs nothing: every failure
// shows only as a null handle, false or 0 bytes written.
//
// The operating system's HID access sits behind HidBackend (hidapi in the program, a fake in
// tests). The matching rules live here, once, for every backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One HID interface as the system lists it, without opening it.
struct HidDeviceInfo {
    std::string path;  // what OpenPath takes (on Linux /dev/hidrawN)
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;  // device version number (bcdDevice)
    std::string location;  // USB socket it is plugged into ("1-3.2"); empty where unknown
};

// An opened device. Destroying it closes it. Writes are synchronous.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    // One output report, report ID first. Bytes taken by the system, or -1 on failure.
    virtual int Write(const uint8_t* bytes, size_t length) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Every HID interface present now, in the system's enumeration order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // Those with this vendor and product ID (the system may list fewer others, or none).
    virtual std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) {
        (void)vendorId;
        (void)productId;
        return Enumerate();
    }
    // Opens for reading and writing, shared with other processes; nullptr when it cannot be
    // opened (gone, no permission, held exclusively by someone else, or taken by another
    // controller).
    virtual std::unique_ptr<HidDevice> OpenPath(const std::string& path) = 0;
    // True when the last OpenPath of path failed only because another controller has the
    // device: it is there and counts in the numbering, but is not ours to drive.
    virtual bool TakenByAnother(const std::string& path) {
        (void)path;
        return false;
    }
};

// The caller owns the handle; null means no device. A handle stays valid after the device is
// unplugged (writes to it fail) until HID_Close. The backend must outlive its handles.
using HID_Handle = std::unique_ptr<HidDevice>;

// The interfaces with this vendor and product ID among the first kHidMaxExamined listed, in
// enumeration order, each device path once: hidapi's hidraw backend lists a device once per
// usage of its report descriptor.
std::vector<HidDeviceInfo> HID_Enumerate(HidBackend& backend, uint16_t vendorId, uint16_t productId);

inline constexpr int16_t kHidAnyVersion = -1;
// Interfaces examined per search at most.
inline constexpr int kHidMaxExamined = 256;

// The index-th device (from 0, in enumeration order) with this vendor and product ID and this
// version (kHidAnyVersion: any), counting only devices that could be opened or that another
// controller has (so that its number does not shift onto the next one); null if none, or when
// the index-th is another controller's.
HID_Handle HID_Open(HidBackend& backend, uint16_t vendorId, uint16_t productId, int16_t version,
                    uint16_t index);
// The device with these IDs and this version plugged into the USB socket location (as
// HidDeviceInfo::location gives it), if it opens; null otherwise. Unlike an index, a socket does
// not move to another device when one is pulled.
HID_Handle HID_OpenAt(HidBackend& backend, uint16_t vendorId, uint16_t productId, int16_t version,
                      const std::string& location);
// True when HID_Open with the same arguments succeeds; that handle is closed again at once.
bool HID_IsPresent(HidBackend& backend, uint16_t vendorId, uint16_t productId, int16_t version,
                   uint16_t index);
// Closes a non-null handle and leaves it null; a null handle is ignored.
void HID_Close(HID_Handle& handle);
// Bytes written (never more than length); 0 for a null handle, null bytes, length <= 0 or a
// failed write.
int HID_Write(HidDevice* handle, const uint8_t* bytes, int length);
