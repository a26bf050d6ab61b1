/*
 * Checks how readings and search results handed over by the acquisition thread enter the main
 * sensor table, and how those readings age afterwards. The merge tests fill a SensorExchange under
 * its mutex, set a ready flag, call MergeSensorData and then look at both sides: the table must
 * have taken what concerns it, and a consumed hand-over must leave the exchange empty. The
 * freshness tests bypass the exchange and call FreshnessCheck once per simulated tick on a table
 * set up by hand.
 */
#include <gtest/gtest.h>

#include "core/Plant.h"
#include "sensors/Sensor.h"
#include "sensors/SensorTestUtil.h"
#include "support/RecordingDisplay.h"

using namespace sensortest;

namespace {

constexpr uint8_t kB20 = kFamilyDS18B20;

// Main table: a column sensor, a sensor without role, a switch with a (stored) role.
struct MergeFixture : ::testing::Test {
    Plant p;
    SensorExchange ex;
    RecordingDisplay disp;

    void SetUp() override {
        p.display = &disp;
        p.ProgVar.Sensors.Sensor = {Entry(kB20, 1, RoleColumn), Entry(kB20, 2, RoleNone), Entry(0x01, 3, RoleMash)};
        // Marker values in two fields that belong to the main table: a merge that copied the
        // thread's whole entry would overwrite them.
        p.ProgVar.Sensors.Sensor[0].TermoLog = 111;
        p.ProgVar.Sensors.Sensor[0].CountNoUpdate = 7;
    }
    // What the thread hands over: every entry read fresh at the given temperature.
    void HandOverReadings(int16_t termo, int64_t portId = 0x55) {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        ex.Sensor.clear();
        for (uint8_t serial : {1, 2, 3}) {
            // Serial 3 keeps the switch's family code, so it matches the third main row, and it
            // gets a temperature like the others. A zero left in that row therefore shows that the
            // merge refused the value, not that none was offered.
            SensorParam t = Entry(serial == 3 ? 0x01 : kB20, serial);
            t.Termo = termo;
            t.Flag |= SensorUpdated;
            t.CountErr = 5;  // thread-side counters never reach the main table
            ex.Sensor.push_back(t);
        }
        ex.PortID = portId;
        ex.Flags |= DataReady;
    }
    SensorParam& Main(size_t i) { return p.ProgVar.Sensors.Sensor[i]; }
};

TEST_F(MergeFixture, ARoleSensorTakesTheReadingAndBecomesCurrent) {
    HandOverReadings(253);
    EXPECT_FALSE(MergeSensorData(p, ex));
    EXPECT_EQ(p.ProgVar.Sensors.PortID, 0x55);
    EXPECT_EQ(Main(0).Termo, 253);
    EXPECT_EQ(Main(0).Flag, SensorTermo | SensorUpdated);
    EXPECT_EQ(Main(0).UpdateCount, kFreshTicks);
    EXPECT_EQ(Main(0).CountErr, 0);
    EXPECT_EQ(Main(0).TermoLog, 111);
    EXPECT_EQ(Main(0).CountNoUpdate, 7);
    EXPECT_EQ(ex.Flags, 0);
    EXPECT_TRUE(ex.Sensor.empty());
    EXPECT_EQ(disp.sensorsRefresh, 0);
}

TEST_F(MergeFixture, ASensorWithoutRoleIsRefreshedOnlyWhileTheWindowIsOpen) {
    HandOverReadings(253);
    MergeSensorData(p, ex);
    EXPECT_EQ(Main(1).Termo, 0);
    EXPECT_EQ(Main(1).UpdateCount, 0);
    EXPECT_EQ(Main(2).Termo, 0);  // never: it is no temperature sensor

    p.SensorsWindowOpen = 1;
    HandOverReadings(260);
    MergeSensorData(p, ex);
    EXPECT_EQ(Main(1).Termo, 260);
    EXPECT_EQ(Main(1).UpdateCount, kFreshTicks);
    EXPECT_EQ(Main(2).Termo, 0);
}

TEST_F(MergeFixture, Win9xKeepsAReadingCurrentLonger) {
    p.ProgVar.IsWin9x = 1;
    HandOverReadings(253);
    MergeSensorData(p, ex);
    EXPECT_EQ(Main(0).UpdateCount, kFreshTicksWin9x);
}

TEST_F(MergeFixture, ARoleSensorMissingFromTheThreadTableIsMarkedNotFound) {
    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        // DataReady with an empty list is still a hand-over to be merged, not one to be skipped.
        ex.Flags = DataReady;
        ex.PortID = 0;
    }
    Main(0).Flag |= SensorUpdated;
    Main(0).Termo = 200;
    MergeSensorData(p, ex);
    // The flags alone say that the value is out of date: SensorUpdated is gone, but the last
    // reading of 200 stays. With the window closed, the row without a role is not even marked.
    EXPECT_EQ(Main(0).Flag, SensorTermo | SensorNotFound);
    EXPECT_EQ(Main(0).Termo, 200);
    EXPECT_EQ(Main(1).Flag, SensorTermo);
    EXPECT_EQ(p.ProgVar.Sensors.PortID, 0);
}

TEST_F(MergeFixture, ASearchResultGrowsTheTableAndAsksForTheDeleteButton) {
    {
        std::lock_guard<std::mutex> lk(ex.Mutex);
        ex.Flags = SearchReady;
        // Against rows 1, 2 and 3 this list lacks 1 and adds 4. Row 0 becomes missing, which makes
        // the merge return true, and the new device becomes row 3.
        ex.Sensor = {Entry(kB20, 2), Entry(0x01, 3), Entry(kB20, 4)};
    }
    EXPECT_TRUE(MergeSensorData(p, ex));
    ASSERT_EQ(p.ProgVar.Sensors.Sensor.size(), 4u);
    EXPECT_TRUE(Main(0).Flag & SensorNotFound);
    EXPECT_EQ(Main(3).Use, RoleNone);
    EXPECT_EQ(Main(3).Flag, SensorTermo);
    EXPECT_EQ(disp.sensorsRefresh, 1);
    EXPECT_EQ(ex.Flags, 0);
    EXPECT_TRUE(ex.Sensor.empty());
}

TEST_F(MergeFixture, ASearchListIsNeverTakenForReadings) {
    HandOverReadings(253);
    MergeSensorData(p, ex);
    {
        // A stale DataReady beside a search result: the list holds bare IDs, not readings.
        std::lock_guard<std::mutex> lk(ex.Mutex);
        ex.Flags = DataReady | SearchReady;
        // Serial 3 is not in this list, so the merge returns true for a missing device. Had the
        // entries passed for readings, the 253 merged before would be lost.
        ex.Sensor = {Entry(kB20, 1), Entry(kB20, 2)};
    }
    EXPECT_TRUE(MergeSensorData(p, ex));
    EXPECT_EQ(Main(0).Termo, 253);
    EXPECT_EQ(Main(0).Flag, SensorTermo | SensorUpdated);
    EXPECT_EQ(ex.Flags, 0);
}

TEST_F(MergeFixture, AMergeWithNothingReadyLeavesAPendingTableRequestAlone) {
    std::vector<uint8_t> pending = {RoleColumn, RoleNone, RoleMash};
    ApplySensorTable(p, ex, pending, 1, false);
    MergeSensorData(p, ex);  // an event posted before the apply dropped its data
    std::lock_guard<std::mutex> lk(ex.Mutex);
    // Flags and list are shared by both directions. If the merge cleared them without a ready
    // flag, the thread would never receive the applied table.
    EXPECT_EQ(ex.Flags, ReqTable);
    EXPECT_EQ(ex.Sensor.size(), 3u);
}

TEST(FreshnessCheck, AReadingStaysCurrentForFourTicksThenTheSixtyFifthStaleTickIsAnError) {
    Plant p;
    p.ProgVar.Sensors.Sensor = {Entry(kB20, 1, RoleColumn), Entry(kB20, 2, RoleNone)};
    SensorParam& s = p.ProgVar.Sensors.Sensor[0];
    s.Flag |= SensorUpdated;
    s.UpdateCount = kFreshTicks;
    s.CountNoUpdate = 3;

    // The first call consumes SensorUpdated: it resets the stale count from 3 to 0 and takes
    // UpdateCount from 4 to 3. The reading still counts as current after calls 2 and 3, and no
    // longer from call 4 on.
    FreshnessCheck(p);
    EXPECT_FALSE(s.Flag & SensorUpdated);
    EXPECT_EQ(s.CountNoUpdate, 0);
    EXPECT_EQ(s.UpdateCount, 3);
    for (int tick = 2; tick <= 64; ++tick) {
        FreshnessCheck(p);
        ASSERT_FALSE(s.Flag & SensorError) << "tick " << tick;
        ASSERT_EQ(SensorCurrent(&s), tick < 4) << "tick " << tick;
    }
    EXPECT_EQ(s.CountNoUpdate, kMaxNoUpdate);
    // This 65th call finds the count already at its limit, so it raises the error and leaves the
    // count there.
    FreshnessCheck(p);
    EXPECT_TRUE(s.Flag & SensorError);
    EXPECT_EQ(s.CountNoUpdate, kMaxNoUpdate);

    // A fresh reading (the merge sets bit 0x04 and the count) starts it over.
    s.Flag = SensorTermo | SensorUpdated;
    s.UpdateCount = kFreshTicks;
    FreshnessCheck(p);
    EXPECT_EQ(s.CountNoUpdate, 0);
    // Sensors without a role are not aged.
    EXPECT_EQ(p.ProgVar.Sensors.Sensor[1].CountNoUpdate, 0);
}

TEST(FreshnessCheck, OnlyTheFirstHolderOfARoleIsAged) {
    Plant p;
    // The first row has the role but is no temperature sensor, so the search for the holder passes
    // over it. The second row is aged, and the third, a duplicate, is left alone.
    p.ProgVar.Sensors.Sensor = {Entry(0x01, 1, RoleColumn), Entry(kB20, 2, RoleColumn), Entry(kB20, 3, RoleColumn)};
    FreshnessCheck(p);
    EXPECT_EQ(p.ProgVar.Sensors.Sensor[0].CountNoUpdate, 0);
    EXPECT_EQ(p.ProgVar.Sensors.Sensor[1].CountNoUpdate, 1);
    EXPECT_EQ(p.ProgVar.Sensors.Sensor[2].CountNoUpdate, 0);
}

}  // namespace
