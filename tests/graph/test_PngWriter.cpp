#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "graph/Graph.h"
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

namespace {

struct Page {
    QImage img;
    std::vector<QRgb> keep;  // background, grid and curve colours
};

// A real page as the export draws it: six curves over 6000 records on a 30000 x 570 image.
Page DrawnPage(int records) {
    GraphStyle style;
    GraphState st;
    st.Style = style;
    GraphHistory h;
    const int32_t t0 = GraphTime({2026, 12, 21, 0, 0, 0});
    for (int i = 0; i < records; ++i) {
        GraphPoint p;
        for (int k = 0; k < kGraphRoles; ++k)
            p.Termo[k] = static_cast<int16_t>(550 + 100 * k + 300 * std::sin(i / (40.0 + 13 * k)));
        if (i % 97 == 0) p.Termo[2] = kNoTermo;
        p.Date = t0 + i;
        h.push_back(p);
    }
    const int width = std::min(30000, 5 * records + 52);
    st.PageLen = width / 5;
    st.ScrollPos = records - st.PageLen;
    Page page{QImage(width, 570, QImage::Format_RGB888), {}};
    page.img.fill(GraphColor(style.Color[0]));
    EXPECT_TRUE(GraphPaint(page.img, QFont("Arial", 8), st, h, t0 + records, false));
    for (const int32_t c : style.Color) page.keep.push_back(GraphColor(c).rgb() & 0xFFFFFF);
    return page;
}

QRgb At(const QImage& img, int x, int y) {
    const uchar* p = img.constScanLine(y) + 3 * x;
    return qRgb(p[0], p[1], p[2]) & 0xFFFFFF;
}
QRgb At(DecodedPng& png, int x, int y) {
    const unsigned char* p = png.at(x, y);
    return qRgb(p[0], p[1], p[2]) & 0xFFFFFF;
}

// Pixels that differ, and whether every pixel of a kept colour is unchanged.
struct Comparison {
    uint64_t changed = 0;
    uint64_t keptChanged = 0;
};
Comparison Compare(const QImage& img, DecodedPng& png, const std::vector<QRgb>& keep) {
    Comparison c;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb was = At(img, x, y), now = At(png, x, y);
            if (was == now) continue;
            ++c.changed;
            c.keptChanged += std::find(keep.begin(), keep.end(), was) != keep.end();
        }
    return c;
}

}  // namespace

TEST(PagePng, APageDecodesToTheSameCurveAndGridPixelsAsItsTrueColourImage) {
    TempDir dir;
    const Page page = DrawnPage(6000);
    const uint64_t pixels = uint64_t(page.img.width()) * page.img.height();
    std::string first;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const auto file = dir / ("page" + std::to_string(threads) + ".png");
        ASSERT_TRUE(GraphWritePagePng(page.img, file, page.keep, nullptr, threads));
        DecodedPng png = ReadPng(file);
        ASSERT_TRUE(png.ok);
        EXPECT_TRUE(png.palette);
        ASSERT_EQ(png.width, page.img.width());
        ASSERT_EQ(png.height, page.img.height());
        const Comparison c = Compare(page.img, png, page.keep);
        EXPECT_EQ(c.keptChanged, 0u) << "a background, grid or curve pixel changed";
        EXPECT_LE(c.changed * 10000, pixels) << c.changed << " pixels changed";
        const std::string bytes = ReadFileBytes(file);
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << "the file depends on the threads";
    }
    // Smaller than the same page in 24 bits.
    ASSERT_TRUE(GraphWritePng(page.img, dir / "rgb.png"));
    EXPECT_LT(std::filesystem::file_size(dir / "page1.png"), std::filesystem::file_size(dir / "rgb.png"));
}

TEST(PagePng, ColoursBeyondThePaletteGoToTheirNearestOrTheWholePageStaysTrueColour) {
    TempDir dir;
    // 4000 x 570 = 2 280 000 pixels: one in 10000 is 228.
    const QRgb bg = qRgb(255, 255, 255) & 0xFFFFFF, grid = qRgb(192, 192, 192) & 0xFFFFFF;
    const QRgb rareCurve = qRgb(200, 0, 30) & 0xFFFFFF;
    struct Case {
        const char* name;
        int common;    // colours of 1000 pixels each
        int rare;      // further colours of one pixel each
        bool palette;  // written as a palette
        bool exact;    // every pixel as it was
    } cases[] = {
        {"fewer than 256 colours: exact", 200, 0, true, true},
        {"a few rare colours beyond 256: nearest", 250, 150, true, false},
        {"too many rare colours: 24-bit", 250, 600, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage img(4000, 570, QImage::Format_RGB888);
        img.fill(QColor(bg));
        auto put = [&img](int i, QRgb rgb) {
            uchar* px = img.scanLine(i / img.width()) + 3 * (i % img.width());
            px[0] = uchar(qRed(rgb));
            px[1] = uchar(qGreen(rgb));
            px[2] = uchar(qBlue(rgb));
        };
        int i = 0;
        for (int y = 0; y < img.height(); y += 30)
            for (int x = 0; x < img.width(); ++x) put(y * img.width() + x, grid);
        i = 100 * img.width();
        for (int k = 0; k < c.common; ++k)
            for (int n = 0; n < 1000; ++n) put(i++, qRgb(k % 200, 10 + k / 200, 100));
        for (int k = 0; k < c.rare; ++k) put(i++, qRgb(k % 250, 200 + k / 250, 7));
        // A curve colour rarer than every other: kept all the same.
        for (int n = 0; n < 5; ++n) put(i++, rareCurve);
        const std::vector<QRgb> keep{bg, grid, rareCurve};

        const auto file = dir / "p.png";
        ASSERT_TRUE(GraphWritePagePng(img, file, keep));
        DecodedPng png = ReadPng(file);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.palette, c.palette);
        const Comparison cmp = Compare(img, png, keep);
        EXPECT_EQ(cmp.keptChanged, 0u);
        if (c.exact) EXPECT_EQ(cmp.changed, 0u);
        else EXPECT_GT(cmp.changed, 0u);
        EXPECT_LE(cmp.changed * 10000, uint64_t(img.width()) * img.height());
        // A changed pixel took the nearest palette colour: here one of the common ones, the
        // first rare colour's neighbour a few steps away.
        if (!c.exact) {
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb was = At(img, x, y), now = At(png, x, y);
                    if (was == now) continue;
                    const int d = std::abs(qRed(was) - qRed(now)) + std::abs(qGreen(was) - qGreen(now)) +
                                  std::abs(qBlue(was) - qBlue(now));
                    ASSERT_LE(d, 200) << x << "," << y;
                }
        }
    }
    // Failures as the 24-bit writer's: nothing left behind.
    std::atomic<bool> abort{true};
    EXPECT_FALSE(GraphWritePagePng(DrawnPage(100).img, dir / "aborted.png", {}, &abort));
    EXPECT_FALSE(std::filesystem::exists(dir / "aborted.png"));
    EXPECT_FALSE(GraphWritePagePng(QImage(), dir / "null.png", {}));
}
