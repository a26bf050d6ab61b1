/*
 * Breaks a time_t into local calendar fields and fills such fields into text patterns;
 * SystemClock::Now sends the current time through ToLocalTime, while FormatDateTime works on the
 * LocalTime it is given and reads no clock.
 */
#include "core/Clock.h"

#include <cstdio>

LocalTime ToLocalTime(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTime SystemClock::Now() const { return ToLocalTime(std::time(nullptr)); }

std::string FormatDateTime(const std::string& format, const LocalTime& t) {
    struct Token {
        const char* text;
        int value;
        int width;
    };
    const Token tokens[] = {
        {"%yyyy", t.Year, 4},
        {"%dd", t.Day, 2},
        {"%mm", t.Month, 2},
        {"%hh", t.Hour, 2},
        {"%ii", t.Minute, 2},
        {"%ss", t.Second, 2},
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
        // A % that opens no token is copied like other text, so i moves on at every pass.
        if (!matched) out += format[i++];
    }
    return out;
}
