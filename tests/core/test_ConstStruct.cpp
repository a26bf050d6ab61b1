/*
 * Checks the shared records: how a sensor's ROM code maps to its parts, how a sensor is found by
 * role and judged fit for use, and the bounds of mode names, the PWM counter and default colours.
 */
#include <gtest/gtest.h>

#include "core/ConstStruct.h"

namespace {

SensorParam Sensor(uint8_t family, uint8_t role, uint8_t serial) {
    SensorParam s;
    s.SN.Type = family;
    s.SN.Number[0] = serial;
    s.Use = role;
    return s;
}

TEST(ConstStruct, IdAndSnShareTheRomCodeWithTheFamilyInTheLowByte) {
    SensorParam s;
    // 0xB8 is the first serial byte, just above the family byte 0x28; 0xA2 on top sets the sign
    // bit, so the signed ID is negative.
    s.ID = static_cast<int64_t>(0xA2000000011CB828ull);
    EXPECT_EQ(s.SN.Type, 0x28);
    EXPECT_EQ(s.SN.Number[0], 0xB8);
    EXPECT_EQ(s.SN.CRC, 0xA2);
    EXPECT_LT(s.ID, 0);
}

TEST(ConstStruct, FindByRoleTakesTheFirstTemperatureSensorOfTheRole) {
    ProgVarRec pv;
    pv.Sensors.Sensor = {Sensor(0x01, RoleColumn, 1), Sensor(0x28, RoleColumn, 2), Sensor(0x10, RoleColumn, 3),
                         Sensor(0x10, RoleMash, 4)};
    const SensorParam* s = FindByRole(pv, RoleColumn);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->SN.Number[0], 2);  // the non-temperature device is never found
    EXPECT_EQ(FindByRole(pv, RoleMash)->SN.Number[0], 4);
    EXPECT_EQ(FindByRole(pv, RoleSafety1), nullptr);
}

TEST(ConstStruct, UsableAndCurrent) {
    SensorParam s = Sensor(0x28, RoleColumn, 1);
    EXPECT_FALSE(SensorUsable(nullptr));
    EXPECT_FALSE(SensorCurrent(nullptr));
    EXPECT_TRUE(SensorUsable(&s));
    EXPECT_FALSE(SensorCurrent(&s));
    s.UpdateCount = 1;
    EXPECT_TRUE(SensorCurrent(&s));
    s.Flag = SensorError;
    EXPECT_FALSE(SensorUsable(&s));
}

TEST(ConstStruct, ModeNames) {
    EXPECT_EQ(ModeName(0), "'Ожидание нагрева'");
    EXPECT_EQ(ModeName(5), "'Работа клапана 3 (Т. Фракция)'");
    EXPECT_EQ(ModeName(6), "");
    EXPECT_EQ(ModeName(-1), "");
}

TEST(ConstStruct, CounterPWMWrapsAtThePeriod) {
    Logic_Col1 c;
    c.PWM = 30;
    int on = 0;
    for (int i = 0; i < kPWMPeriod; ++i) {
        // The counter starts at 0 and the output is on while it is below PWM: counts 0 to 29 give
        // 30 ticks.
        if (c.CounterPWM < c.PWM) ++on;
        AdvanceCounterPWM(c);
    }
    EXPECT_EQ(on, 30);
    EXPECT_EQ(c.CounterPWM, 0);
}

TEST(ConstStruct, DefaultColoursKeepTheirTopByte) {
    SettingsRec s;
    // -15540206 is 0xFF12E012 as a signed 32-bit number; without its top byte it would be
    // positive.
    EXPECT_EQ(s.Color[8], -15540206);
    EXPECT_EQ(s.Color[3], 0x6900D2);
}

}  // namespace
