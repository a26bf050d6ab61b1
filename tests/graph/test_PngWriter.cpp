#include <gtest/gtest.h>

#include <QImage>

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
