#pragma once
// One DS18B20 in each of the six roles, read and current: the plant the per-tick benchmarks feed.

#include <cstdint>

#include "core/ConstStruct.h"
#include "core/Plant.h"

inline void AddCurrentRoleSensors(Plant& p) {
    p.ProgVar.Sensors.PortID = 1;
    for (uint8_t role = RoleSafety1; role <= RoleSensor6; ++role) {
        SensorParam s;
        s.SN.Type = kFamilyDS18B20;
        s.SN.Number[0] = role;
        s.Use = role;
        s.UpdateCount = 4;
        p.ProgVar.Sensors.Sensor.push_back(s);
    }
}
