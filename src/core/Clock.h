// Wall-clock time, behind one interface so that tests can stand at any moment.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct LocalTime {
    int Year = 1970, Month = 1, Day = 1;  // Month 1..12
    int Hour = 0, Minute = 0, Second = 0;

    bool operator==(const LocalTime&) const = default;
    bool SameDay(const LocalTime& o) const { return Year == o.Year && Month == o.Month && Day == o.Day; }
};

class Clock {
public:
    virtual ~Clock() = default;
    // Local time, whole seconds.
    virtual LocalTime Now() const = 0;
};

class SystemClock : public Clock {
public:
    LocalTime Now() const override;
};

LocalTime ToLocalTime(std::time_t t);

// Expands %dd %mm %yyyy %hh %ii %ss (two digits with a leading zero, the year with four);
// any other text is copied as it stands.
std::string FormatDateTime(const std::string& format, const LocalTime& t);
