/*
 * Checks the two texts made for the page: HistoryJson, which folds samples taken by the second
 * into a bounded number of rows, and StateJson, which turns a WebView into the page's state. Both
 * results are parsed back, so values are compared and not the layout of the text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/WebState.h"

namespace {

using nlohmann::json;

// Roles 1 to 5 get the same value, and role 6 gets -2000, the mark of a missing reading, which
// must come out as null.
WebSample At(int32_t date, int16_t t) { return {date, {t, t, t, t, t, -2000}}; }

TEST(WebHistory, SecondsAreFoldedIntoBucketsOfTheirMinimumAndMaximum) {
    struct Case {
        const char* name;
        std::vector<WebSample> samples;
        size_t buckets;
        int step;
        std::vector<std::vector<json>> rows;  // date, then min/max of roles 1 and 6
    };
    // Eight seconds in four buckets give a step of 2, and seconds 0 and 1 with values 1 and 9
    // become the row 0, 1, 9. A row is dated by its first sample, not by the start of its bucket:
    // after the gap it is 7, not 6. Missing values are left out of minimum and maximum, so -2000
    // and 4 give 4, 4.
    const Case cases[] = {
        {"nothing yet", {}, 4, 1, {}},
        {"fewer seconds than buckets: one each", {At(10, 5), At(11, 7)}, 4, 1, {{10, 5, 5, nullptr, nullptr}, {11, 7, 7, nullptr, nullptr}}},
        {"eight seconds into four buckets", {At(0, 1), At(1, 9), At(2, 3), At(3, 4), At(4, 5), At(5, 6), At(6, 8), At(7, 2)}, 4, 2, {{0, 1, 9, nullptr, nullptr}, {2, 3, 4, nullptr, nullptr}, {4, 5, 6, nullptr, nullptr}, {6, 2, 8, nullptr, nullptr}}},
        {"a gap leaves no bucket", {At(0, 1), At(1, 2), At(7, 3)}, 4, 2, {{0, 1, 2, nullptr, nullptr}, {7, 3, 3, nullptr, nullptr}}},
        {"a value missing in part of a bucket", {{0, {-2000, 0, 0, 0, 0, 5}}, {1, {4, 0, 0, 0, 0, -2000}}}, 1, 2, {{0, 4, 4, 5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json j = json::parse(HistoryJson(c.samples, c.buckets));
        EXPECT_EQ(j["step"], c.step);
        ASSERT_EQ(j["rows"].size(), c.rows.size());
        EXPECT_LE(j["rows"].size(), c.buckets);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const json& r = j["rows"][i];
            // The date and six pairs: role n has its minimum at 2n-1 and its maximum at 2n, so
            // role 6 is at 11 and 12.
            ASSERT_EQ(r.size(), 13u);
            EXPECT_EQ(r[0], c.rows[i][0]);
            EXPECT_EQ(r[1], c.rows[i][1]) << i;
            EXPECT_EQ(r[2], c.rows[i][2]) << i;
            EXPECT_EQ(r[11], c.rows[i][3]) << i;
            EXPECT_EQ(r[12], c.rows[i][4]) << i;
        }
    }
    // A whole day stays within the bound.
    std::vector<WebSample> day;
    for (int32_t t = 0; t < 86400; ++t) day.push_back(At(t, static_cast<int16_t>(t % 1000)));
    EXPECT_LE(json::parse(HistoryJson(day))["rows"].size(), kWebHistoryBuckets);
}

TEST(WebStateText, TheStateSaysWhatTheWindowShows) {
    WebView v;
    v.Points = {"25.5 °C", "Не выбран", "", "Ошибка", "Нет данных", "-3.5 °C"};
    v.Col1Status = 2;
    v.Col1Mode = "'Работа клапана 2 (Спирт)'";
    v.Alarm = 1;
    // Red is in the lowest byte, so 0x6900D2 becomes #d20069, and the top byte is dropped. The
    // cast is needed because 0xFF12E012 does not fit int32_t and braces refuse to narrow it.
    v.Colors = {0xFFFFFF, 0xC0C0C0, 0x008000, 0x6900D2, 0x0000FF, 0x408000, 0xFF8000, 0xC08000, static_cast<int32_t>(0xFF12E012u)};
    const json j = json::parse(StateJson(v));
    EXPECT_EQ(j["points"][0], "25.5 °C");
    EXPECT_EQ(j["points"][1], "Не выбран");
    EXPECT_EQ(j["columns"][0]["state"], "пауза");
    EXPECT_EQ(j["columns"][1]["state"], "заблокирована");  // stopped while the alarm holds
    EXPECT_EQ(j["columns"][2]["state"], "остановлена");    // the mash keeper is not blocked
    EXPECT_EQ(j["col1"]["mode"], "'Работа клапана 2 (Спирт)'");
    EXPECT_EQ(j["alarm"], true);
    const std::vector<std::string> css = {"#ffffff", "#c0c0c0", "#008000", "#d20069", "#ff0000",
                                          "#008040", "#0080ff", "#0080c0", "#12e012"};
    EXPECT_EQ(j["colors"], json(css));
    // Text that is not UTF-8 does not break the state.
    v.Col1Text = "\xff\xfe";
    // By default nlohmann's dump throws on bytes that are not UTF-8, so StateJson has to deal with
    // them itself.
    EXPECT_NO_THROW((void)json::parse(StateJson(v)));
}

}  // namespace
