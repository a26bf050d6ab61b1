#include "core/ConstStruct.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

const std::array<const char*, kRoleCount> kRoleNames = {
    "Не используется",
    "ав. ТСА",
    "ав. Конденсатор",
    "д. Колонна",
    "д. Куб",
    "д. Брага",
    "Датчик 6",
};

std::string TenthsText(int tenths) {
    const int a = std::abs(tenths);
    return (tenths < 0 ? "-" : "") + std::to_string(a / 10) + "." + std::to_string(a % 10);
}

std::string LitresText(double ml) {
    // Round once, to the nearest millilitre (halves away from zero), then split: printing
    // ml / 1000 with "%.3f" would turn 1234.5 ml into 1.234 through binary rounding.
    if (!(std::fabs(ml) < 1e15)) {
        // Past 10^15 ml a double no longer holds every millilitre and llround would overflow;
        // such a volume only comes from a damaged state, and is shown as it stands.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.3f", ml / 1000);
        return buf;
    }
    const long long m = std::llround(ml);
    const long long a = std::llabs(m);
    std::string frac = std::to_string(a % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    return (m < 0 ? "-" : "") + std::to_string(a / 1000) + "." + frac;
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
