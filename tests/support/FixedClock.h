// The tests' clock: it stands still until told otherwise. Reads from one thread only.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/Clock.h"

class FixedClock : public Clock {
public:
    explicit FixedClock(LocalTime t = {}) : t_(t) {}
    LocalTime Now() const override { return t_; }
    void Set(LocalTime t) { t_ = t; }
    void AddSeconds(int64_t s) {
        // Calendar arithmetic through UTC so that tests do not depend on the machine's time zone.
        std::tm tm{};
        tm.tm_year = t_.Year - 1900;
        tm.tm_mon = t_.Month - 1;
        tm.tm_mday = t_.Day;
        tm.tm_hour = t_.Hour;
        tm.tm_min = t_.Minute;
        tm.tm_sec = t_.Second;
#ifdef _WIN32
        std::time_t base = _mkgmtime(&tm);
#else
        std::time_t base = timegm(&tm);
#endif
        std::time_t n = base + static_cast<std::time_t>(s);
        std::tm out{};
#ifdef _WIN32
        gmtime_s(&out, &n);
#else
        gmtime_r(&n, &out);
#endif
        t_ = {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec};
    }

private:
    LocalTime t_;
};
