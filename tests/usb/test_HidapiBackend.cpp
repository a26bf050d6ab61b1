// The real backend on this machine: whatever HID devices it has, listing them must work and a
// path that is no device must not open.
#include <gtest/gtest.h>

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
