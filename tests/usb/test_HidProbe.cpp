/*
 * Checks the report text and exit code that ProbeOutputDevice builds from a fake HID backend, and
 * calls InspectNode and ExplainOpenFailure directly. A probe test lists its devices in a
 * FakeHidBackend, passes a callback that returns NodeFacts for a path, and then searches the text
 * for fragments. The error codes, owners and modes therefore come from the test and not from the
 * machine it runs on. The InspectNode test is the one that uses real files, inside a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "FakeHid.h"
#include "HidProbe.h"
#include "support/TempDir.h"
#include "usb/USB.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

NodeFacts NoFacts(const std::string&) { return {}; }

}  // namespace

TEST(HidProbe, NoOutputDeviceIsAbsent) {
    FakeHidBackend hid;
    // Another vendor and product: the list is not empty, yet the output device still counts as
    // absent.
    hid.Add(0x046D, 0xC31C, 0x0110);
    const ProbeReport r = ProbeOutputDevice(hid, NoFacts);
    EXPECT_EQ(r.exitCode, ProbeAbsent);
    EXPECT_TRUE(Has(r.text, "18e0:5b2a")) << r.text;
    EXPECT_TRUE(Has(r.text, "не найдено")) << r.text;
}

TEST(HidProbe, OpenableDeviceIsReportedUsable) {
    FakeHidBackend hid;
    auto held = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw1");
    held->heldExclusively = true;
    hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw2")->usages = 2;  // listed twice
    int inspected = 0;
    // The callback runs just for the device that failed to open, so its answer EBUSY becomes the
    // "занято" line of hidraw1 and hidraw2 is not inspected.
    const ProbeReport r = ProbeOutputDevice(hid, [&](const std::string& path) {
        ++inspected;
        EXPECT_EQ(path, "/dev/hidraw1");
        NodeFacts f;
        f.err = EBUSY;
        return f;
    });
    EXPECT_EQ(r.exitCode, ProbeOk);
    EXPECT_EQ(inspected, 1);
    EXPECT_TRUE(Has(r.text, "/dev/hidraw1")) << r.text;
    EXPECT_TRUE(Has(r.text, "занято")) << r.text;
    EXPECT_TRUE(Has(r.text, "/dev/hidraw2")) << r.text;
    // A device that cannot be opened takes no number: hidraw1 is listed first, but hidraw2 gets 0.
    EXPECT_TRUE(Has(r.text, "Открывается: номер 0")) << r.text;
    // The first and last match coincide only if the path occurs once, so two usages of one node
    // must be merged into one entry.
    EXPECT_EQ(r.text.find("/dev/hidraw2"), r.text.rfind("/dev/hidraw2")) << "one device, one entry:\n"
                                                                         << r.text;
}

TEST(HidProbe, PermissionProblemOffersTheUdevRule) {
    FakeHidBackend hid;
    auto d = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw3");
    d->heldExclusively = true;  // the library cannot open it
    NodeFacts f;
    f.err = EACCES;
    f.haveStat = true;
    f.owner = "root";
    f.group = "root";
    // The mode is octal and carries the regular-file bit 0100000 as in st_mode; the report must
    // print just the permission part, 0600.
    f.mode = 0100600;
    f.user = "operator";

    ProbeReport r = ProbeOutputDevice(hid, [&](const std::string&) { return f; });
    EXPECT_EQ(r.exitCode, ProbeNotOpenable);
    EXPECT_TRUE(Has(r.text, "root:root, права 0600")) << r.text;
    EXPECT_TRUE(Has(r.text, "operator")) << r.text;
    EXPECT_TRUE(Has(r.text, std::string("packaging/udev/") + kUdevRuleName)) << r.text;
    EXPECT_TRUE(Has(r.text, "udevadm trigger")) << r.text;

    // Installed (here by the package) but not yet applied: no second install, but the trigger
    // and plugdev, and the rule named where it is.
    f.ruleFile = std::string("/lib/udev/rules.d/") + kUdevRuleName;
    r = ProbeOutputDevice(hid, [&](const std::string&) { return f; });
    EXPECT_FALSE(Has(r.text, "sudo install")) << r.text;
    EXPECT_TRUE(Has(r.text, "Правило " + f.ruleFile + " уже установлено")) << r.text;
    EXPECT_TRUE(Has(r.text, "udevadm trigger")) << r.text;
    EXPECT_TRUE(Has(r.text, "usermod -aG plugdev operator")) << r.text;
}

TEST(HidProbe, InspectNodeSeesAMissingNodeAndOneThatOpens) {
    TempDir dir;
    const std::string missing = (dir / "hidraw7").string();
    NodeFacts f = InspectNode(missing, "");
    EXPECT_EQ(f.err, ENOENT);
    EXPECT_FALSE(f.haveStat);
    EXPECT_TRUE(Has(ExplainOpenFailure(missing, f), "больше нет"));

    const std::string present = (dir / "hidraw8").string();
    // An empty regular file opens without error, so err stays 0 and the explanation has to use the
    // text given as second argument.
    WriteFileBytes(present, "");
    f = InspectNode(present, "not a HID device");
    EXPECT_EQ(f.err, 0);
    EXPECT_TRUE(f.haveStat);
    EXPECT_FALSE(f.owner.empty());
    const std::string why = ExplainOpenFailure(present, f);
    EXPECT_TRUE(Has(why, "not a HID device")) << why;
}

TEST(HidProbe, TwoDevicesAreNumberedAsTheProgramCountsThem) {
    FakeHidBackend hid;
    hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw4");
    hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw7");
    const ProbeReport r = ProbeOutputDevice(hid, NoFacts);
    EXPECT_EQ(r.exitCode, ProbeOk);
    const size_t second = r.text.find("/dev/hidraw7");
    // If hidraw4 were missing, find would return npos, the largest size_t, and this comparison
    // would fail.
    ASSERT_LT(r.text.find("/dev/hidraw4"), second) << r.text;
    EXPECT_LT(r.text.find("Открывается: номер 0"), second) << r.text;
    const size_t secondNumber = r.text.find("Открывается: номер 1 (для программы: группа [Output], DeviceIndex = 1)");
    ASSERT_NE(secondNumber, std::string::npos) << r.text;
    EXPECT_GT(secondNumber, second) << r.text;
}

TEST(HidProbe, ADeviceAControllerDrivesIsNamedSoAndKeepsItsNumber) {
    FakeHidBackend hid;
    auto taken = hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw4");
    // Unlike heldExclusively above, this flag leaves the device its number: it holds 0 and the
    // free one becomes 1.
    taken->takenByAnother = true;
    hid.Add(kOutputVendorId, kOutputProductId, 0x0100, "/dev/hidraw7");
    int inspected = 0;
    const ProbeReport r = ProbeOutputDevice(hid, [&](const std::string&) {
        ++inspected;
        return NodeFacts{};
    });
    EXPECT_EQ(r.exitCode, ProbeOk);
    EXPECT_EQ(inspected, 0) << "nothing to explain: it is in use";
    EXPECT_TRUE(Has(r.text, "Номер 0: им уже управляет запущенная программа")) << r.text;
    EXPECT_TRUE(Has(r.text, "Открывается: номер 1")) << r.text;
}
