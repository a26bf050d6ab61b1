#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include <QImage>
#include <QRandomGenerator>

#include "PngRead.h"
#include "graph/PngWriter.h"
#include "support/TempDir.h"

namespace {

QImage Pattern(QImage::Format f) {
    QImage img(37, 5, f);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x * 7, y * 50, (x * y) % 256));
    return img;
}

// A page-like image big enough to be cut into several bands: flat background, a grid, a
// curve, and a strip of noise that deflate cannot shrink (its output outgrows a step). Set
// pixel by pixel: Qt fills and paints large images on a thread pool of its own, which the
// thread sanitizer cannot see into.
QImage BigPage() {
    QImage img(4000, 570, QImage::Format_RGB888);
    auto put = [&img](int x, int y, uchar r, uchar g, uchar b) {
        uchar* px = img.scanLine(y) + x * 3;
        px[0] = r;
        px[1] = g;
        px[2] = b;
    };
    QRandomGenerator rng(18);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (x >= 3000 && x < 3200) put(x, y, uchar(rng.bounded(256)), uchar(rng.bounded(256)), uchar(rng.bounded(256)));
            else if (x % 25 == 0 || y % 30 == 10) put(x, y, 192, 192, 192);
            else put(x, y, 255, 255, 255);
        }
    for (int x = 0; x < img.width(); ++x) put(x, 280 + (x * 7) % 90, 200, 0, 30);
    return img;
}

}  // namespace

TEST(PngWriter, WritesEveryPixelAs24BitRgb) {
    TempDir dir;
    for (auto fmt : {QImage::Format_RGB888, QImage::Format_RGB32}) {
        SCOPED_TRACE(fmt);
        const QImage img = Pattern(fmt);
        ASSERT_TRUE(GraphWritePng(img, dir / "p.png"));
        DecodedPng png = ReadPng(dir / "p.png");
        ASSERT_TRUE(png.ok);
        EXPECT_TRUE(png.rgb24);
        ASSERT_EQ(png.width, 37);
        ASSERT_EQ(png.height, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x) {
                const QRgb c = img.pixel(x, y);
                const unsigned char* p = png.at(x, y);
                ASSERT_EQ(qRgb(p[0], p[1], p[2]), c & 0xFFFFFFFF) << x << "," << y;
            }
    }
}

TEST(PngWriter, FailureLeavesNoFileBehind) {
    TempDir dir;
    const QImage img = Pattern(QImage::Format_RGB888);
    EXPECT_FALSE(GraphWritePng(img, dir / "missing" / "p.png"));
    EXPECT_FALSE(GraphWritePng(QImage(), dir / "null.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "null.png"));

    std::atomic<bool> abort{true};
    EXPECT_FALSE(GraphWritePng(img, dir / "aborted.png", &abort));
    EXPECT_FALSE(std::filesystem::exists(dir / "aborted.png"));
}

TEST(PngWriter, BandsOnAnyNumberOfThreadsJoinIntoTheSameExactImage) {
    TempDir dir;
    const QImage img = BigPage();
    std::string first;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const auto file = dir / ("t" + std::to_string(threads) + ".png");
        ASSERT_TRUE(GraphWritePng(img, file, nullptr, threads));
        DecodedPng png = ReadPng(file);
        ASSERT_TRUE(png.ok);
        EXPECT_TRUE(png.rgb24);
        ASSERT_EQ(png.width, img.width());
        ASSERT_EQ(png.height, img.height());
        for (int y = 0; y < img.height(); ++y)
            ASSERT_EQ(std::memcmp(png.at(0, y), img.constScanLine(y), static_cast<size_t>(img.width()) * 3), 0)
                << "row " << y;
        // The bands do not depend on the threads: the file is the same whoever compressed it.
        const std::string bytes = ReadFileBytes(file);
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first);
    }
}

#ifdef __linux__
namespace {

// Narrows the calling thread to `count` of the processors it may use now, and puts the old
// set back when it goes; ok() is false when there are not that many.
class PinnedTo {
public:
    explicit PinnedTo(int count) {
        CPU_ZERO(&old_);
        if (sched_getaffinity(0, sizeof old_, &old_) != 0) return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        ok_ = taken == count && sched_setaffinity(0, sizeof narrow, &narrow) == 0;
    }
    ~PinnedTo() {
        if (ok_) sched_setaffinity(0, sizeof old_, &old_);
    }
    bool ok() const { return ok_; }

private:
    cpu_set_t old_;
    bool ok_ = false;
};

}  // namespace

TEST(PngWriter, ThreadsFollowTheProcessorsTheProcessMayUseLeavingOneToTheMainThread) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int usable = CPU_COUNT(&all);
    EXPECT_EQ(GraphUsableProcessors(), usable);

    struct Case {
        int pinned;   // processors the thread is narrowed to
        int threads;  // compression threads, the export's own included
    };
    for (const Case c : std::vector<Case>{{1, 1}, {2, 1}, {3, 2}, {5, 4}, {16, 8}}) {
        SCOPED_TRACE(c.pinned);
        PinnedTo pin(c.pinned);
        if (!pin.ok()) continue;  // fewer processors here than the case needs
        EXPECT_EQ(GraphUsableProcessors(), c.pinned);
        EXPECT_EQ(GraphPngThreads(), c.threads);
    }
    // Threads started under a narrowed set inherit it: the export thread counts the same.
    PinnedTo two(2);
    if (!two.ok()) GTEST_SKIP() << "fewer than two processors";
    int seen = 0;
    std::thread([&] { seen = GraphPngThreads(); }).join();
    EXPECT_EQ(seen, 1);
}
#endif
