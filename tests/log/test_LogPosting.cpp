/*
 * Messages posted from worker threads wait in a queue until the main thread drains it into
 * LogMessage, which stamps and lists them. The tests check that posting order survives and that
 * the time is that of handling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LogFixture.h"
#include "core/EventPoster.h"
#include "log/Log.h"
#include "support/QueuedPoster.h"

namespace {

using PostedLog = LogFixture;

// What the main window's handler for a posted message does.
void DrainInto(QueuedPoster& q, Plant& p) {
    q.Drain([&](const std::string& text, uint8_t level) { LogMessage(p, text, level); }, {});
}

TEST_F(PostedLog, BurstFromWorkersArrivesInPostingOrderStampedWhenHandled) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    QueuedPoster q;
    // Each worker lowers this after its last post, so zero means everything is already queued.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                PostLogMessage(&q, std::to_string(t) + " " + std::to_string(i), LogInfo);
            }
            --running;
        });
    }
    clock.Set(LocalTime{2026, 12, 21, 14, 5, 0});
    // The main loop keeps handling while the workers post.
    while (running > 0) DrainInto(q, p);
    for (auto& w : workers) w.join();
    // Picks up messages posted between the loop's last drain and the counter reaching zero.
    DrainInto(q, p);

    ASSERT_EQ(display.logLines.size(), size_t(kThreads * kPerThread));
    // The next number expected from each thread; threads may interleave freely, but each one's own
    // numbers must rise without gaps.
    std::vector<int> next(kThreads, 0);
    for (const auto& l : display.logLines) {
        ASSERT_EQ(l.line.substr(0, 12), "[14:05:00]  ");
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(l.line.c_str() + 12, "%d %d", &t, &i), 2);
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
}

TEST_F(PostedLog, OneWorkersMessagesInterleaveWithTheMainThreadsInQueueOrder) {
    QueuedPoster q;
    std::thread([&] {
        PostLogMessage(&q, "первое", LogWarn);
        PostLogMessage(&q, "пустое не уходит", 256);  // not a level once narrowed either
        PostLogMessage(&q, "", LogInfo);
        PostLogMessage(&q, "второе", LogErr);
    }).join();
    // As a uint8_t, 256 would become 0, a valid level, so it has to be refused before narrowing;
    // the empty text is refused too, leaving two of four.
    EXPECT_EQ(q.Size(), 2u);
    // Logged directly, so it precedes the two messages already queued.
    LogMessage(p, "своё", LogInfo);
    clock.AddSeconds(2);
    DrainInto(q, p);

    ASSERT_EQ(display.logLines.size(), 3u);
    EXPECT_EQ(display.logLines[0].line, "[14:03:07]  своё");
    EXPECT_EQ(display.logLines[1].line, "[14:03:09]  первое");
    EXPECT_EQ(display.logLines[1].level, LogWarn);
    EXPECT_EQ(display.logLines[2].line, "[14:03:09]  второе");
    EXPECT_EQ(display.logLines[2].level, LogErr);
    PostLogMessage(nullptr, "без очереди", LogInfo);  // no poster yet: dropped, no crash
}

}  // namespace
