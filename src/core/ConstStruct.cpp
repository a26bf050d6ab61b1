#include "core/ConstStruct.h"

#include <cstdlib>

const std::array<const char*, kRoleCount> kRoleNames = {
    "Не используется", "ав. ТСА", "ав. Конденсатор", "д. Колонна", "д. Куб", "д. Брага", "Датчик 6",
};

std::string TenthsText(int tenths) {
    const int a = std::abs(tenths);
    return (tenths < 0 ? "-" : "") + std::to_string(a / 10) + "." + std::to_string(a % 10);
}

std::string ModeName(int mode) {
    static const char* const names[] = {
        "'Ожидание нагрева'",
        "'Стабилизация'",
        "'Работа клапана 0 (Головная фракция 1)'",
        "'Работа клапана 1 (Г. Фракция)'",
        "'Работа клапана 2 (Спирт)'",
        "'Работа клапана 3 (Т. Фракция)'",
    };
    if (mode < 0 || mode > 5) return {};
    return names[mode];
}

template <class PV, class S>
static S* FindByRoleImpl(PV& pv, int role) {
    for (auto& s : pv.Sensors.Sensor)
        if (IsTermoFamily(s.SN.Type) && s.Use == role) return &s;
    return nullptr;
}

SensorParam* FindByRole(ProgVarRec& pv, int role) { return FindByRoleImpl<ProgVarRec, SensorParam>(pv, role); }
const SensorParam* FindByRole(const ProgVarRec& pv, int role) {
    return FindByRoleImpl<const ProgVarRec, const SensorParam>(pv, role);
}
