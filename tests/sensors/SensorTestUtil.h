// Small builders for sensor tables in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ConstStruct.h"

namespace sensortest {

// A ROM code with the family in the low byte and a distinguishing serial byte.
inline int64_t Rom(uint8_t family, uint8_t serial) {
    SensorParam s;
    s.SN.Type = family;
    s.SN.Number[0] = serial;
    return s.ID;
}

inline SensorParam Entry(uint8_t family, uint8_t serial, uint8_t use = 0, uint8_t flag = 0xFF) {
    SensorParam s;
    s.ID = Rom(family, serial);
    s.Use = use;
    s.Flag = flag == 0xFF ? (IsTermoFamily(family) ? SensorTermo : 0) : flag;
    return s;
}

inline std::vector<uint8_t> SerialsOf(const std::vector<SensorParam>& t) {
    std::vector<uint8_t> out;
    for (const SensorParam& s : t) out.push_back(s.SN.Number[0]);
    return out;
}

inline std::vector<uint8_t> RolesOf(const std::vector<SensorParam>& t) {
    std::vector<uint8_t> out;
    for (const SensorParam& s : t) out.push_back(s.Use);
    return out;
}

}  // namespace sensortest
