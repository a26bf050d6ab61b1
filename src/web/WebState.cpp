/*
 * Builds the JSON texts that the server hands out, from nothing but the arguments. State, log
 * lines and single samples are each put into a JSON value and dumped on one line, which the event
 * stream depends on. The history is first folded into time buckets, with a lowest and a highest
 * value per curve, so its size stays bounded however many samples there are.
 */
#include "web/WebState.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Marks a missing reading in a sample and, in HistoryJson, a curve that has no value in the bucket
// yet.
constexpr int16_t kNoValue = -2000;

// Texts come from the window and the log; bytes that are not UTF-8 are replaced, not refused.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Red sits in the lowest byte, so the bytes are written from the low end up: 0x00FF8000 gives
// "#0080ff". The buffer fits exactly: '#', six digits and the final zero.
std::string CssColor(int32_t bgr) {
    const auto u = static_cast<uint32_t>(bgr);
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF);
    return buf;
}

// The first match wins: a running column reads as running even during an alarm.
std::string ColumnStateText(uint8_t running, uint8_t paused, uint8_t alarm, bool blockedByAlarm) {
    if (running) return "работает";
    if (paused) return "пауза";
    return alarm && blockedByAlarm ? "заблокирована" : "остановлена";
}

std::string StateJson(const WebView& v) {
    json j;
    j["points"] = v.Points;
    j["columns"] = {
        {{"state", ColumnStateText(v.Col1Status == 1, v.Col1Status == 2, v.Alarm, true)}, {"on", v.Col1Status == 1}},
        {{"state", ColumnStateText(v.Col2Work, 0, v.Alarm, true)}, {"on", v.Col2Work != 0}},
        {{"state", ColumnStateText(v.Col3Work, 0, v.Alarm, false)}, {"on", v.Col3Work != 0}},
    };
    j["col1"] = {{"mode", v.Col1Mode}, {"text", v.Col1Text}, {"pwm", v.Pwm}, {"volume1", v.Volume1}, {"volume2", v.Volume2}};
    j["mash"] = {{"max", v.Col3PinMax != 0}, {"min", v.Col3PinMin != 0}};
    j["pin6"] = v.Pin6 != 0;
    j["alarm"] = v.Alarm != 0;
    j["output"] = v.OutputWord;
    json colors = json::array();
    for (int32_t c : v.Colors) colors.push_back(CssColor(c));
    j["colors"] = colors;
    return Dump(j);
}

std::string LogLineJson(const std::string& text, uint8_t level, const LocalTime& at) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", at.Hour, at.Minute, at.Second);
    return Dump(json{{"time", stamp}, {"level", level}, {"text", text}});
}

std::string SampleJson(const WebSample& s) {
    json j = json::array({s.Date});
    for (int16_t t : s.Termo) j.push_back(t);
    return Dump(j);
}

std::string HistoryJson(const std::vector<WebSample>& samples, size_t maxBuckets) {
    json rows = json::array();
    int32_t step = 1;
    if (!samples.empty() && maxBuckets > 0) {
        const int64_t span = static_cast<int64_t>(samples.back().Date) - samples.front().Date + 1;
        const int64_t buckets = static_cast<int64_t>(maxBuckets);
        // Rounds up so the buckets cannot exceed the limit: a span of 86400 seconds over 1440
        // gives 60, and 2000 seconds give 2.
        step = static_cast<int32_t>(span <= buckets ? 1 : (span + buckets - 1) / buckets);
        const int32_t origin = samples.front().Date;
        size_t i = 0;
        while (i < samples.size()) {
            // Counted from the first sample's date, so the samples must be in date order. A
            // stretch without samples produces no row.
            const int64_t bucket = (static_cast<int64_t>(samples[i].Date) - origin) / step;
            std::array<int16_t, kWebPoints> lo, hi;
            lo.fill(kNoValue);
            hi.fill(kNoValue);
            const int32_t first = samples[i].Date;
            for (; i < samples.size() && (static_cast<int64_t>(samples[i].Date) - origin) / step == bucket; ++i) {
                for (int r = 0; r < kWebPoints; ++r) {
                    const int16_t t = samples[i].Termo[static_cast<size_t>(r)];
                    if (t == kNoValue) continue;
                    int16_t& l = lo[static_cast<size_t>(r)];
                    int16_t& h = hi[static_cast<size_t>(r)];
                    if (l == kNoValue || t < l) l = t;
                    if (h == kNoValue || t > h) h = t;
                }
            }
            json row = json::array({first});
            for (int r = 0; r < kWebPoints; ++r) {
                // `lo` and `hi` are set together, so testing one is enough; two nulls keep the
                // later curves in their columns.
                if (lo[static_cast<size_t>(r)] == kNoValue) {
                    row.push_back(nullptr);
                    row.push_back(nullptr);
                } else {
                    row.push_back(lo[static_cast<size_t>(r)]);
                    row.push_back(hi[static_cast<size_t>(r)]);
                }
            }
            rows.push_back(std::move(row));
        }
    }
    return Dump(json{{"step", step}, {"rows", rows}});
}
