#include "graph/PngWriter.h"

#include <cstdio>
#include <system_error>

#include <png.h>
#include <zlib.h>

namespace {

void QuietWarning(png_structp, png_const_charp) {}

// No C++ object with a destructor lives in this frame: libpng leaves it by longjmp on error.
bool WriteRows(FILE* f, const QImage& img, const std::atomic<bool>* abort) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width()), static_cast<png_uint_32>(img.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A page is mostly the same from one row to the next (background, grid, curves that move
    // a few pixels): the Up filter turns it into zeros, and the fastest deflate level packs
    // those to about twice the size of the default settings in a fraction of their time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_buffer_size(png, 1 << 17);
    png_write_info(png, info);
    const int h = img.height();
    for (int y = 0; y < h; ++y) {
        if (abort && abort->load(std::memory_order_relaxed)) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_write_row(png, img.constScanLine(y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

FILE* OpenForWriting(const std::filesystem::path& file) {
#ifdef _WIN32
    return _wfopen(file.c_str(), L"wb");
#else
    return std::fopen(file.c_str(), "wb");
#endif
}

}  // namespace

bool GraphWritePng(const QImage& img, const std::filesystem::path& file, const std::atomic<bool>* abort) {
    if (img.isNull()) return false;
    if (img.format() != QImage::Format_RGB888)
        return GraphWritePng(img.convertToFormat(QImage::Format_RGB888), file, abort);
    FILE* f = OpenForWriting(file);
    if (!f) return false;
    bool ok = WriteRows(f, img, abort);
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    return ok;
}
