/*
 * Checks the sensor table behind the sensors window, from the configured list through search
 * results and role choices to Apply or Revert. BuildSensorTable makes the rows from the settings,
 * and MergeSearchResult marks missing devices and appends new ones. Role choices collect in a
 * separate pending list that runs parallel to the rows by index, so each change of the rows must
 * be followed in that list. ApplySensorTable writes the choices to the table and the settings and
 * queues the table for the acquisition thread; RevertSensorTable goes back to the configured
 * sensors and port.
 */
#include <gtest/gtest.h>

#include "core/Plant.h"
#include "sensors/Sensor.h"
#include "sensors/SensorTestUtil.h"
#include "support/RecordingDisplay.h"

using namespace sensortest;

namespace {

constexpr uint8_t kB20 = kFamilyDS18B20;
constexpr uint8_t kS20 = kFamilyDS18S20;
constexpr uint8_t kSwitch = 0x01;  // a 1-Wire device that is no temperature sensor

TEST(BuildSensorTable, TakesTheConfiguredListInOrderSkippingEmptyAndRepeatedEntries) {
    Plant p;
    // A hand-edited file may list a device twice: it is one device, with its first role.
    p.Settings.Sensors = {{Rom(kB20, 1), RoleColumn}, {0, RoleMash}, {Rom(kSwitch, 2), RoleSafety1}, {Rom(kS20, 3), RoleNone}, {Rom(kB20, 1), RoleMash}};
    // Of the five entries, the one with ID 0 and the second mention of serial 1 are dropped, which
    // leaves serials 1, 2 and 3. The switch keeps its stored role even though it can't measure.
    BuildSensorTable(p);
    const auto& t = p.ProgVar.Sensors.Sensor;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(SerialsOf(t), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(RolesOf(t), (std::vector<uint8_t>{RoleColumn, RoleSafety1, RoleNone}));
    EXPECT_EQ(t[0].Flag, SensorTermo);
    EXPECT_EQ(t[1].Flag, 0);  // listed, but no temperature sensor
    EXPECT_EQ(t[2].Flag, SensorTermo);
    EXPECT_EQ(t[0].Termo, kNoTermo);  // nothing read yet
    EXPECT_EQ(t[0].UpdateCount, 0);
}

TEST(PluralForm, ChoosesTheRussianNounFormByTheCount) {
    struct Case {
        int64_t n;
        const char* word;
    };
    // The last two digits decide first: 11 and 12 take the third form, and so do 111 and 112.
    // Otherwise the last digit counts, so 21 and 101 go with 1, while 22 and 24 go with 2.
    const Case cases[] = {
        {1, "устройство"},
        {2, "устройства"},
        {5, "устройств"},
        {11, "устройств"},
        {12, "устройств"},
        {21, "устройство"},
        {22, "устройства"},
        {24, "устройства"},
        {111, "устройств"},
        {112, "устройств"},
        {0, "устройств"},
        {101, "устройство"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PluralForm(c.n, "устройство", "устройства", "устройств"), c.word) << "n = " << c.n;
}

TEST(SearchCountMessage, HasTwoSpacesBeforeTheQuotedBusName) {
    EXPECT_EQ(SearchCountMessage(3), "Найдено 3  '1-Wire' устройства");
    EXPECT_EQ(SearchCountMessage(0), "Найдено 0  '1-Wire' устройств");
}

TEST(MergeSearchResult, SameDevicesAsTheTableChangeNothing) {
    std::vector<SensorParam> t = {Entry(kB20, 1, RoleColumn), Entry(kS20, 2)};
    // Devices are matched by ID, so the reversed search order is no difference. False means that
    // nothing in the table had to change.
    EXPECT_FALSE(MergeSearchResult(t, std::vector<int64_t>{Rom(kS20, 2), Rom(kB20, 1)}));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].Flag, SensorTermo);
    EXPECT_EQ(t[1].Flag, SensorTermo);
    EXPECT_EQ(t[0].Use, RoleColumn);
}

TEST(MergeSearchResult, ADeviceFoundAgainIsAChangeForTheOtherTable) {
    std::vector<SensorParam> t = {Entry(kB20, 1, RoleColumn, SensorTermo | SensorNotFound),
                                  Entry(kSwitch, 2, RoleNone, SensorNotFound)};
    // No row is added here, but clearing SensorNotFound is a change too, so the result is true.
    // Only that bit goes: the DS18B20 keeps SensorTermo, and the switch ends at 0.
    EXPECT_TRUE(MergeSearchResult(t, std::vector<int64_t>{Rom(kSwitch, 2), Rom(kB20, 1)}));
    EXPECT_EQ(t[0].Flag, SensorTermo);
    EXPECT_EQ(t[1].Flag, 0);
    EXPECT_EQ(t[0].Use, RoleColumn);
}

TEST(MergeSearchResult, AnUnpluggedSensorIsMarkedMissingAndKeepsItsRole) {
    std::vector<SensorParam> t = {Entry(kB20, 1, RoleColumn), Entry(kB20, 2, RoleStillPot)};
    // The missing row stays in place with its role, so the sensor takes up its old duty when a
    // later search finds it again.
    EXPECT_TRUE(MergeSearchResult(t, std::vector<int64_t>{Rom(kB20, 2)}));
    EXPECT_EQ(t[0].Flag, SensorTermo | SensorNotFound);
    EXPECT_EQ(t[0].Use, RoleColumn);
    EXPECT_EQ(t[1].Flag, SensorTermo);
    EXPECT_TRUE(HasMissingSensors(t));
}

TEST(MergeSearchResult, NewDevicesAreAppendedInSearchOrderWithoutRole) {
    std::vector<SensorParam> t = {Entry(kB20, 1, RoleColumn)};
    // The known serial 1 stays in row 0 wherever the search lists it, and 9 and 7 follow in the
    // order found. The family code alone decides whether a new row gets SensorTermo.
    EXPECT_TRUE(MergeSearchResult(t, std::vector<int64_t>{Rom(kSwitch, 9), Rom(kB20, 1), Rom(kS20, 7)}));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(SerialsOf(t), (std::vector<uint8_t>{1, 9, 7}));
    EXPECT_EQ(t[1].Use, RoleNone);
    EXPECT_EQ(t[1].Flag, 0);  // no temperature sensor: never polled, no role possible
    EXPECT_EQ(t[2].Flag, SensorTermo);
    EXPECT_FALSE(HasMissingSensors(t));
}

TEST(MergeSearchResult, AnEmptyResultMarksEveryKnownDeviceMissing) {
    std::vector<SensorParam> t = {Entry(kB20, 1), Entry(kSwitch, 2)};
    EXPECT_TRUE(MergeSearchResult(t, std::vector<int64_t>{}));
    EXPECT_EQ(t[0].Flag, SensorTermo | SensorNotFound);
    EXPECT_EQ(t[1].Flag, SensorNotFound);
    std::vector<SensorParam> empty;
    // The return value reports a change, not whether devices were found: with no rows to mark, an
    // empty search changes nothing.
    EXPECT_FALSE(MergeSearchResult(empty, std::vector<int64_t>{}));
}

// Rows of the sensors window: A and C temperature sensors, B a switch, D a DS18S20.
struct RoleFixture : ::testing::Test {
    std::vector<SensorParam> table = {Entry(kB20, 1, RoleColumn), Entry(kSwitch, 2), Entry(kB20, 3, RoleMash),
                                      Entry(kS20, 4)};
    // One role per table row, at the same index. It starts empty, so the first SyncPendingRoles
    // copies the table's own roles into it.
    std::vector<uint8_t> pending;
    void SetUp() override { SyncPendingRoles(table, pending); }
};

TEST_F(RoleFixture, CheckTellsTheWindowWhatToDo) {
    struct Case {
        size_t row;
        uint8_t role;
        RoleCheck want;
    };
    // The order of the checks shows in row 1: asking for role 0 there still gives NotTermoSensor,
    // so the kind of device is tested before the rule that role 0 is free for sharing. Row 4 lies
    // just past the four rows, and role 7 is out of range; both give NoRow.
    const Case cases[] = {
        {2, RoleColumn, RoleCheck::AskToReassign},  // A holds it
        {0, RoleColumn, RoleCheck::Accept},         // its own role again
        {2, RoleNone, RoleCheck::Accept},           // role 0 never asks
        {3, RoleNone, RoleCheck::Accept},
        {3, RoleSensor6, RoleCheck::Accept},  // nobody holds it
        {1, RoleSafety1, RoleCheck::NotTermoSensor},
        {1, RoleNone, RoleCheck::NotTermoSensor},  // no role menu for it at all
        {4, RoleNone, RoleCheck::NoRow},
        {0, 7, RoleCheck::NoRow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckRoleAssignment(table, pending, c.row, c.role), c.want) << "row " << c.row << " role "
                                                                              << int(c.role);
}

TEST_F(RoleFixture, ReassigningAHeldRoleMovesItAndLeavesTheOldHolderWithout) {
    // AssignRole doesn't ask before it takes a role from its holder; the question belongs to
    // CheckRoleAssignment, which the caller consults first. Row 0 loses the role in the same call,
    // so no two rows hold it.
    ASSERT_TRUE(AssignRole(table, pending, 3, RoleColumn));
    EXPECT_EQ(pending, (std::vector<uint8_t>{RoleNone, RoleNone, RoleMash, RoleColumn}));
    // Pending only: the table's roles wait for Apply.
    EXPECT_EQ(RolesOf(table), (std::vector<uint8_t>{RoleColumn, RoleNone, RoleMash, RoleNone}));
}

TEST_F(RoleFixture, RoleZeroIsSharedAndNonSensorsAreRefused) {
    EXPECT_TRUE(AssignRole(table, pending, 0, RoleNone));
    EXPECT_TRUE(AssignRole(table, pending, 2, RoleNone));
    EXPECT_EQ(pending, (std::vector<uint8_t>{RoleNone, RoleNone, RoleNone, RoleNone}));
    // Refused for three different reasons: a switch, a row past the end and a role out of range. A
    // refusal must leave the pending list as it was.
    EXPECT_FALSE(AssignRole(table, pending, 1, RoleSafety2));
    EXPECT_FALSE(AssignRole(table, pending, 9, RoleSafety2));
    EXPECT_FALSE(AssignRole(table, pending, 0, 7));
    EXPECT_EQ(pending, (std::vector<uint8_t>{RoleNone, RoleNone, RoleNone, RoleNone}));
}

TEST(SyncPendingRoles, FollowsRowsAddedAndRemovedAtTheEnd) {
    std::vector<SensorParam> t = {Entry(kB20, 1, RoleColumn), Entry(kB20, 2, RoleMash)};
    std::vector<uint8_t> pending = {RoleSensor6};
    // Only the missing second entry is filled from the table. Row 0 keeps RoleSensor6 although the
    // table says RoleColumn, because a choice not yet applied must survive a search that adds
    // rows.
    SyncPendingRoles(t, pending);
    EXPECT_EQ(pending, (std::vector<uint8_t>{RoleSensor6, RoleMash}));  // the shown row keeps its choice
    t.pop_back();
    // Shrinking cuts entries off the end, so this call can't follow a row removed from the middle;
    // RemoveMissingSensors has to take out the matching pending entry itself.
    SyncPendingRoles(t, pending);
    EXPECT_EQ(pending, (std::vector<uint8_t>{RoleSensor6}));
}

struct WindowFixture : ::testing::Test {
    Plant p;
    SensorExchange ex;
    RecordingDisplay disp;
    std::vector<uint8_t> pending;

    void SetUp() override {
        p.display = &disp;
        // Port 3 and serial 0 are the stored settings against which the tests tell a choice made
        // in the window from one that was applied.
        p.Settings.NumPort = 3;
        p.Settings.Serial = 0;
        p.Settings.Sensors = {{Rom(kB20, 1), RoleSafety1}, {Rom(kB20, 2), RoleColumn}, {Rom(kB20, 3), RoleStillPot}, {Rom(kB20, 4), RoleMash}};
        BuildSensorTable(p);
    }
    std::vector<SensorParam>& Table() { return p.ProgVar.Sensors.Sensor; }
};

TEST_F(WindowFixture, RemovingMissingSensorsBetweenFoundOnesKeepsEveryRemainingRole) {
    Table()[0].Flag |= SensorNotFound;
    Table()[2].Flag |= SensorNotFound;
    SyncPendingRoles(Table(), pending);
    ASSERT_TRUE(AssignRole(Table(), pending, 3, RoleSensor6));  // a pending change on a later row
    // Rows 0 and 2 go, and their pending entries with them: {Safety1, Column, StillPot, Sensor6}
    // becomes {Column, Sensor6}. Cutting the pending list at its end instead would give serial 4
    // the role of serial 2.
    RemoveMissingSensors(p, pending);
    EXPECT_EQ(SerialsOf(Table()), (std::vector<uint8_t>{2, 4}));
    EXPECT_EQ(pending, (std::vector<uint8_t>{RoleColumn, RoleSensor6}));
    EXPECT_FALSE(HasMissingSensors(Table()));
    // The configured list only changes on Apply.
    EXPECT_EQ(p.Settings.Sensors.size(), 4u);
}

TEST_F(WindowFixture, ApplyStoresRolesAndKeepsMissingSensorsConfigured) {
    // A search found sensor 1 missing and a new device 5.
    ASSERT_TRUE(MergeSearchResult(Table(), std::vector<int64_t>{Rom(kB20, 2), Rom(kB20, 3), Rom(kB20, 4),
                                                                Rom(kB20, 5)}));
    SyncPendingRoles(Table(), pending);
    // Row 4 is the new device. It takes RoleColumn from row 1, so serial 2 ends without a role
    // once this is applied.
    ASSERT_TRUE(AssignRole(Table(), pending, 4, RoleColumn));
    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        // Both ready flags are set beside a request, to show which bits Apply clears and which it
        // keeps.
        ex.Flags = DataReady | SearchReady | ReqPollAll;
        ex.Sensor = {Entry(kB20, 9)};  // readings for the old table
    }
    ApplySensorTable(p, ex, pending, 5, true);

    EXPECT_EQ(p.Settings.NumPort, 5);
    EXPECT_EQ(p.Settings.Serial, 1);
    EXPECT_EQ(RolesOf(Table()), (std::vector<uint8_t>{RoleSafety1, RoleNone, RoleStillPot, RoleMash, RoleColumn}));
    ASSERT_EQ(p.Settings.Sensors.size(), 5u);
    EXPECT_EQ(p.Settings.Sensors[0].ID, Rom(kB20, 1));  // missing, still configured
    EXPECT_EQ(p.Settings.Sensors[4].ID, Rom(kB20, 5));
    EXPECT_EQ(p.Settings.Sensors[4].Use, RoleColumn);

    // ReqPollAll survives because it does not depend on the table, whereas the readings and the
    // search list were made for the old rows.
    EXPECT_EQ(ex.Flags, ReqPollAll | ReqTable);  // old readings and search result dropped
    EXPECT_EQ(ex.NumPort, 5);
    EXPECT_EQ(ex.Serial, 1);
    EXPECT_EQ(SerialsOf(ex.Sensor), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(RolesOf(ex.Sensor), RolesOf(Table()));
}

TEST_F(WindowFixture, RevertRestoresMembershipAndTheConfiguredPort) {
    Table()[1].Flag |= SensorNotFound;
    SyncPendingRoles(Table(), pending);
    RemoveMissingSensors(p, pending);                                   // sensor 2 removed, never applied
    MergeSearchResult(Table(), std::vector<int64_t>{Rom(kSwitch, 8)});  // a device found, never applied
    ChoosePort(p, ex, 7);
    // Before this call the rows are 1, 3, 4 and the found switch 8. Revert drops 8, which was
    // never configured, and appends the configured serial 2 at the end, so the order becomes 1, 3,
    // 4, 2 and not that of the settings.
    RevertSensorTable(p, ex);

    EXPECT_EQ(SerialsOf(Table()), (std::vector<uint8_t>{1, 3, 4, 2}));
    EXPECT_EQ(Table()[3].Use, RoleColumn);
    EXPECT_EQ(Table()[3].Flag, SensorTermo);
    // The reopen is still pending, but the exchange now names the configured port 3, not the 7
    // chosen in the window.
    EXPECT_EQ(ex.Flags, ReqReopen | ReqTable);
    EXPECT_EQ(ex.NumPort, 3);
    EXPECT_EQ(SerialsOf(ex.Sensor), (std::vector<uint8_t>{1, 3, 4, 2}));
    EXPECT_EQ(p.Settings.Sensors.size(), 4u);
}

TEST_F(WindowFixture, ChoosingAPortReopensAtOnceWithoutTouchingTheSetting) {
    p.Settings.Serial = 1;
    ChoosePort(p, ex, 0);
    EXPECT_EQ(ex.NumPort, 0);
    EXPECT_EQ(ex.Serial, 1);  // the stored setting, not the window's check box
    EXPECT_EQ(ex.Flags, ReqReopen);
    // The stored port must stay untouched, since Revert takes it to undo the choice.
    EXPECT_EQ(p.Settings.NumPort, 3);
}

TEST_F(WindowFixture, SearchRequestLogsAndOpeningTheWindowPollsAll) {
    RequestSearch(p, ex);
    ASSERT_EQ(disp.LogTexts().size(), 1u);
    EXPECT_EQ(disp.LogTexts()[0], "Начат поиск датчиков. На это потребуется некоторое время.");
    EXPECT_EQ(disp.logLines[0].level, LogInfo);
    EXPECT_EQ(ex.Flags, ReqSearch);

    // ReqPollAll only says that the polling mode has changed; PollAll carries the new value. That
    // is why closing the window leaves the same flag set, with PollAll back at 0.
    SetSensorsWindowOpen(p, ex, true);
    EXPECT_EQ(p.SensorsWindowOpen, 1);
    EXPECT_EQ(ex.PollAll, 1);
    EXPECT_EQ(ex.Flags, ReqSearch | ReqPollAll);
    SetSensorsWindowOpen(p, ex, false);
    EXPECT_EQ(p.SensorsWindowOpen, 0);
    EXPECT_EQ(ex.PollAll, 0);
    EXPECT_EQ(ex.Flags, ReqPollAll) << "a search not yet taken by the thread goes with the window";
}

}  // namespace
