// The real backend on this machine: whatever HID devices it has, listing them must work and a
// path that is no device must not open.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "usb/HidapiBackend.h"

TEST(HidapiBackend, ListsDevicesAndRefusesAPathThatIsNoDevice) {
    HidapiBackend hid;
    ASSERT_TRUE(hid.Ready());
    for (const HidDeviceInfo& d : hid.Enumerate()) EXPECT_FALSE(d.path.empty());
    EXPECT_FALSE(hid.OpenPath("/nonexistent/hidraw99"));
    EXPECT_FALSE(hid.LastOpenError().empty());
    EXPECT_FALSE(HID_Open(hid, 0xFFFF, 0xFFFF, kHidAnyVersion, 0));
}

TEST(HidapiBackend, SeveralBackendsShareOneLibraryLifetime) {
    auto a = std::make_unique<HidapiBackend>();
    {
        HidapiBackend b;
        EXPECT_TRUE(b.Ready());
    }
    EXPECT_TRUE(a->Ready());
    a->Enumerate();  // still initialised after the other one went away
}

// The kernel's device tree, as far as the socket lookup reads it: /sys/class/hidraw/hidrawN is
// a link into the USB device's own folder.
TEST(UsbSocketOfHidraw, IsTheUsbInterfaceOfTheNodeBeforeItsColon) {
    namespace fs = std::filesystem;
    TempDir sys;
    const auto node = [&](const std::string& name, const std::string& devicePath) {
        const fs::path dir = sys / "devices" / devicePath / "hidraw" / name;
        fs::create_directories(dir);
        fs::create_directories(sys / "class" / "hidraw");
        fs::create_directory_symlink(dir, sys / "class" / "hidraw" / name);
    };
    node("hidraw0", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/0003:18E0:5B2A.0001");
    node("hidraw3", "pci0000:00/0000:00:14.0/usb1/1-2/1-2.4/1-2.4:1.0/0003:18E0:5B2A.0004");
    node("hidraw5", "pci0000:00/0000:00:14.0/usb2/2-1/2-1.1/2-1.1.3/2-1.1.3:1.1/0003:18E0:5B2A.0007");
    node("hidraw7", "virtual/misc/uhid/0003:18E0:5B2A.0009");  // not on USB
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/hidraw0", "1-3"},
        {"/dev/hidraw3", "1-2.4"},
        {"/dev/hidraw5", "2-1.1.3"},
        {"/dev/hidraw7", ""},
        {"/dev/hidraw9", ""},  // no such node
        {"/dev/ttyUSB0", ""},
    };
    for (const auto& [path, socket] : cases) EXPECT_EQ(UsbSocketOfHidraw(path, sys.path()), socket) << path;
}
