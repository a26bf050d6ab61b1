// What the phone page shows, as the JSON texts the server hands out: the plant's state as the
// main window shows it, one message-log line, the day's temperature history. Pure functions;
// no network here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Clock.h"

inline constexpr int kWebPoints = 6;        // measuring points, roles 1..6
inline constexpr size_t kWebLogLines = 50;  // message-log lines the page keeps
// The graph is sent as at most this many buckets (a minimum and a maximum per curve each), so
// a whole day costs the page about 100 KB however many seconds it holds.
inline constexpr size_t kWebHistoryBuckets = 1440;

// The plant's state at the end of one control tick, taken on the main thread.
struct WebView {
    std::array<std::string, kWebPoints> Points;  // the temperature fields' texts, roles 1..6
    uint8_t Col1Status = 0;                      // 0 stopped, 1 running, 2 paused
    std::string Col1Mode;                        // the mode's name
    std::string Col1Text;                        // the status text (two lines)
    std::string Pwm, Volume1, Volume2;           // the fields' texts
    uint8_t Col2Work = 0;
    uint8_t Col3Work = 0, Col3PinMax = 0, Col3PinMin = 0;
    uint8_t Pin6 = 0;
    uint8_t Alarm = 0;                // latched until the program is restarted
    uint16_t OutputWord = 0;          // without the heartbeat
    std::array<int32_t, 9> Colors{};  // the graph's colours, 0x00BBGGRR

    bool operator==(const WebView&) const = default;
};

// One second of the temperature history; Termo[i] is role i + 1, -2000 = no value.
struct WebSample {
    int32_t Date = 0;  // local time in seconds, as the graph counts it
    std::array<int16_t, kWebPoints> Termo{};
};

// "#rrggbb" of a 0x00BBGGRR colour.
std::string CssColor(int32_t bgr);
// Column states as words: "работает", "пауза", "остановлена", "заблокирована".
std::string ColumnStateText(uint8_t running, uint8_t paused, uint8_t alarm, bool blockedByAlarm);

std::string StateJson(const WebView& v);
// {"time": "hh:ii:ss", "level": 0..2, "text": ...}
std::string LogLineJson(const std::string& text, uint8_t level, const LocalTime& at);
// [date, t1, ..., t6]
std::string SampleJson(const WebSample& s);
// {"step": seconds per bucket, "rows": [[first date, min1, max1, ..., min6, max6], ...]}: the
// samples folded into at most maxBuckets buckets of whole seconds; a curve with no value in a
// bucket has null there.
std::string HistoryJson(const std::vector<WebSample>& samples, size_t maxBuckets = kWebHistoryBuckets);
