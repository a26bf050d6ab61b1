// Texts of the column-1 status line, the volume fields and the controllers' messages.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "control/logic.h"

std::string FormatDuration(int32_t seconds) {
    if (seconds < 0) return "∞";
    struct Unit {
        int32_t size;
        const char* name;
    };
    static constexpr int32_t kYear = 31556926;
    int32_t s = seconds;
    int n = 0;  // units written so far
    std::string out;
    auto put = [&](int32_t size, const char* name) {
        out += std::to_string(s / size) + name;
        s %= size;
        ++n;
    };
    if (s >= kYear) put(kYear, " Год ");
    if (s / 604800 > 0 || n == 1) put(604800, " нед. ");
    // At most three units are shown; a unit right after the first is shown even when 0.
    for (const Unit u : {Unit{86400, " дн. "}, Unit{3600, " ч. "}, Unit{60, " мин. "}}) {
        if (n > 2) break;
        if (s / u.size > 0 || n == 1) put(u.size, u.name);
    }
    if (n <= 2) out += std::to_string(s) + " сек.";
    return out;
}

int32_t SecondsToTake(double remaining, double rate) {
    if (!(rate > 0)) return -1;  // no flow: the target is never reached
    const double t = std::round(remaining / rate);
    if (!(t < static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
    if (t < 0) return 0;
    return static_cast<int32_t>(t);
}
