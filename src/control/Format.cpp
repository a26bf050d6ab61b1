// Texts of the column-1 status line, the volume fields and the controllers' messages.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "control/logic.h"

std::string FormatDuration(int32_t seconds) {
    if (seconds < 0) return "∞";
    struct Unit { int32_t size; const char* name; };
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

int32_t SecondsToTake(double remaining, double rate) {
    if (!(rate > 0)) return -1;  // no flow: the target is never reached
    const double t = std::round(remaining / rate);
    if (!(t < static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
    if (t < 0) return 0;
    return static_cast<int32_t>(t);
}
