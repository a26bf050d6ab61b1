#include "core/Clock.h"

#include <cstdio>

LocalTime ToLocalTime(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTime SystemClock::Now() const { return ToLocalTime(std::time(nullptr)); }

void FixedClock::AddSeconds(int64_t s) {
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

std::string FormatDateTime(const std::string& format, const LocalTime& t) {
    struct Token { const char* text; int value; int width; };
    const Token tokens[] = {
        {"%yyyy", t.Year, 4}, {"%dd", t.Day, 2}, {"%mm", t.Month, 2},
        {"%hh", t.Hour, 2},   {"%ii", t.Minute, 2}, {"%ss", t.Second, 2},
    };
    std::string out;
    out.reserve(format.size() + 8);
    for (size_t i = 0; i < format.size();) {
        bool matched = false;
        if (format[i] == '%') {
            for (const Token& tk : tokens) {
                size_t len = std::char_traits<char>::length(tk.text);
                if (format.compare(i, len, tk.text) == 0) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "%0*d", tk.width, tk.value);
                    out += buf;
                    i += len;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out += format[i++];
    }
    return out;
}
