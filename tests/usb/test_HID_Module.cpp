#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeHid.h"
#include "support/TempDir.h"
#include "usb/DeviceLock.h"
#include "usb/HID_Module.h"

namespace {

constexpr uint16_t kVid = 0x18E0;
constexpr uint16_t kPid = 0x5B2A;

// Writes one byte through the handle so that the test can see which device it belongs to.
void Touch(const HID_Handle& h) {
    const uint8_t b[1] = {0};
    ASSERT_EQ(HID_Write(h.get(), b, 1), 1);
}

}  // namespace

TEST(HidOpen, TwoIdenticalDevicesAreTakenByIndexInEnumerationOrder) {
    FakeHidBackend hid;
    hid.Add(0x046D, 0xC31C, 0x0110);  // a keyboard in front of them
    auto first = hid.Add(kVid, kPid, 0x0100);
    auto second = hid.Add(kVid, kPid, 0x0100);

    HID_Handle h0 = HID_Open(hid, kVid, kPid, kHidAnyVersion, 0);
    HID_Handle h1 = HID_Open(hid, kVid, kPid, kHidAnyVersion, 1);
    HID_Handle h2 = HID_Open(hid, kVid, kPid, kHidAnyVersion, 2);
    ASSERT_TRUE(h0);
    ASSERT_TRUE(h1);
    EXPECT_FALSE(h2);
    Touch(h0);
    Touch(h1);
    Touch(h1);
    EXPECT_EQ(first->reports.size(), 1u);
    EXPECT_EQ(second->reports.size(), 2u);
    // Matches passed over on the way are closed again.
    EXPECT_EQ(first->openHandles, 1);
    EXPECT_EQ(second->openHandles, 1);
}

TEST(HidOpen, ADeviceListedOncePerUsageCountsOnce) {
    FakeHidBackend hid;
    auto first = hid.Add(kVid, kPid, 0x0100);
    first->usages = 3;
    auto second = hid.Add(kVid, kPid, 0x0100);
    second->usages = 2;
    EXPECT_EQ(HID_Enumerate(hid, kVid, kPid).size(), 2u);
    HID_Handle h1 = HID_Open(hid, kVid, kPid, kHidAnyVersion, 1);
    ASSERT_TRUE(h1);
    Touch(h1);
    EXPECT_EQ(second->reports.size(), 1u) << "index 1 must not name the first device again";
    EXPECT_FALSE(HID_Open(hid, kVid, kPid, kHidAnyVersion, 2));
}

TEST(HidOpen, DeviceHeldExclusivelyCountsAsAbsentAndIsNotCounted) {
    FakeHidBackend hid;
    auto held = hid.Add(kVid, kPid, 0x0100);
    held->heldExclusively = true;
    auto free = hid.Add(kVid, kPid, 0x0100);

    HID_Handle h = HID_Open(hid, kVid, kPid, kHidAnyVersion, 0);
    ASSERT_TRUE(h);
    Touch(h);
    EXPECT_EQ(free->reports.size(), 1u);
    EXPECT_FALSE(HID_Open(hid, kVid, kPid, kHidAnyVersion, 1));

    free->heldExclusively = true;
    EXPECT_FALSE(HID_IsPresent(hid, kVid, kPid, kHidAnyVersion, 0));
}

TEST(HidOpen, VersionMinusOneMatchesAnyOtherVersionOnlyItself) {
    FakeHidBackend hid;
    hid.Add(kVid, kPid, 0x0200);
    auto v100 = hid.Add(kVid, kPid, 0x0100);
    hid.Add(kVid, 0x5B2B, 0x0100);  // other product, same vendor and version

    struct Case {
        int16_t version;
        uint16_t index;
        bool found;
    };
    const Case cases[] = {
        {kHidAnyVersion, 0, true},
        {kHidAnyVersion, 1, true},
        {kHidAnyVersion, 2, false},
        {0x0100, 0, true},
        {0x0100, 1, false},
        {0x0200, 0, true},
        {0x0300, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " index " << c.index);
        EXPECT_EQ(HID_IsPresent(hid, kVid, kPid, c.version, c.index), c.found);
    }
    HID_Handle h = HID_Open(hid, kVid, kPid, 0x0100, 0);
    Touch(h);
    EXPECT_EQ(v100->reports.size(), 1u);
}

TEST(HidOpen, OnlyTheFirst256InterfacesAreExamined) {
    FakeHidBackend hid;
    for (int i = 0; i < kHidMaxExamined - 1; ++i) hid.Add(0x1234, 0x0001, 0);
    hid.Add(kVid, kPid, 0);  // the 256th
    hid.Add(kVid, kPid, 0);  // the 257th
    EXPECT_TRUE(HID_IsPresent(hid, kVid, kPid, kHidAnyVersion, 0));
    EXPECT_FALSE(HID_IsPresent(hid, kVid, kPid, kHidAnyVersion, 1));
}

TEST(HidIsPresent, LeavesNoHandleOpen) {
    FakeHidBackend hid;
    auto d = hid.Add(kVid, kPid, 0x0100);
    EXPECT_TRUE(HID_IsPresent(hid, kVid, kPid, kHidAnyVersion, 0));
    EXPECT_EQ(d->opens, 1);
    EXPECT_EQ(d->openHandles, 0);
    hid.Unplug(d);
    EXPECT_FALSE(HID_IsPresent(hid, kVid, kPid, kHidAnyVersion, 0));
}

TEST(HidWrite, RefusesBadArgumentsAndReportsFailedWrites) {
    FakeHidBackend hid;
    auto d = hid.Add(kVid, kPid, 0x0100);
    HID_Handle h = HID_Open(hid, kVid, kPid, kHidAnyVersion, 0);
    const uint8_t report[3] = {0, 0x0A, 0};

    EXPECT_EQ(HID_Write(nullptr, report, 3), 0);
    EXPECT_EQ(HID_Write(h.get(), nullptr, 3), 0);
    EXPECT_EQ(HID_Write(h.get(), report, 0), 0);
    EXPECT_EQ(HID_Write(h.get(), report, -1), 0);
    EXPECT_TRUE(d->reports.empty());

    EXPECT_EQ(HID_Write(h.get(), report, 3), 3);
    ASSERT_EQ(d->reports.size(), 1u);
    EXPECT_EQ(d->reports[0], (std::vector<uint8_t>{0x00, 0x0A, 0x00}));

    d->failWrites = true;
    EXPECT_EQ(HID_Write(h.get(), report, 3), 0);
    d->failWrites = false;
    hid.Unplug(d);  // the handle stays valid, its writes fail
    EXPECT_EQ(HID_Write(h.get(), report, 3), 0);
}

TEST(HidWrite, PaddedReportCountsAsTheBytesAskedFor) {
    // Systems that pad a short report to the device's report length count the padding.
    class PaddingDevice : public HidDevice {
    public:
        int Write(const uint8_t*, size_t) override { return 9; }
    } dev;
    const uint8_t report[3] = {0, 1, 2};
    EXPECT_EQ(HID_Write(&dev, report, 3), 3);
}

TEST(HidClose, ClosesAndIgnoresNull) {
    FakeHidBackend hid;
    auto d = hid.Add(kVid, kPid, 0x0100);
    HID_Handle h = HID_Open(hid, kVid, kPid, kHidAnyVersion, 0);
    EXPECT_EQ(d->openHandles, 1);
    HID_Close(h);
    EXPECT_FALSE(h);
    EXPECT_EQ(d->openHandles, 0);
    HID_Close(h);
}

// A device another controller drives keeps its number, so that the next device does not move
// onto it; it is not opened.
TEST(HidOpen, ADeviceAnotherControllerHasKeepsItsNumberAndDoesNotOpen) {
    FakeHidBackend hid;
    auto first = hid.Add(kVid, kPid, 0x0100);
    auto second = hid.Add(kVid, kPid, 0x0100);
    first->takenByAnother = true;
    EXPECT_FALSE(HID_Open(hid, kVid, kPid, kHidAnyVersion, 0));
    EXPECT_FALSE(HID_IsPresent(hid, kVid, kPid, kHidAnyVersion, 0));
    HID_Handle h1 = HID_Open(hid, kVid, kPid, kHidAnyVersion, 1);
    ASSERT_TRUE(h1);
    Touch(h1);
    EXPECT_EQ(second->reports.size(), 1u);
    EXPECT_EQ(first->opens, 0);
}

#if defined(__unix__)
// The node lock on a plain file stands in for a device node: flock behaves alike on both. Two
// lock tables are two processes (each takes the lock through a description of its own).
TEST(DeviceNodeLocks, OneHolderAtATimeSharedWithinOneTableAndFreedWithItsLastHolder) {
    TempDir dir;
    const std::string node = (dir / "hidraw0").string();
    std::ofstream(node) << "";
    DeviceNodeLocks mine, theirs;
    auto a = mine.Acquire(node);
    ASSERT_TRUE(a);
    auto again = mine.Acquire(node);  // the presence check while the link holds the device
    EXPECT_EQ(again.get(), a.get());
    EXPECT_FALSE(theirs.Acquire(node)) << "a second controller does not get it";
    a.reset();
    EXPECT_FALSE(theirs.Acquire(node)) << "still held by the other holder";
    again.reset();
    auto b = theirs.Acquire(node);
    EXPECT_TRUE(b) << "free once the last holder let go";
    EXPECT_FALSE(mine.Acquire(node));
    // A node that cannot be opened for a lock guards nothing but does not stop the device.
    EXPECT_TRUE(mine.Acquire((dir / "gone").string()));
}
#endif
