#include "graph/PngWriter.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <png.h>
#include <zlib.h>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

// A day's page is up to 30000 x 570 pixels of flat background with a grid and six thin
// curves. Measured on such pages: the zlib level decides the size (level 1 codes every
// 258-byte run of zeros with a far distance and doubles the file, Z_RLE cannot repeat a
// pixel and is larger still), the level-6 match search decides the time, and one row of
// 90 kB is longer than deflate's window, so rows cut into bands compress independently at
// almost no loss. So: each row gets the Up or the Sub filter, whichever leaves it quieter
// (Up for the plot, Sub for the horizontal grid lines and the empty first row); bands of
// rows are deflated at level 6 on several threads as raw streams, each but the last ended
// on a byte boundary by a sync flush, and joined into one zlib stream whose checksum is
// combined from the bands'. libpng writes the signature, the header and the chunks.

namespace {

constexpr int kLevel = 6;
constexpr size_t kBandBytes = 2u << 20;  // raw bytes per band: enough bands for the threads
constexpr size_t kOutStep = 16u << 10;  // a band of a page packs to some 10 to 30 kB
constexpr int kMaxThreads = 8;

struct Band {
    int First = 0, End = 0;  // rows First .. End-1
    bool Last = false;
    bool Ok = false;
    uLong Adler = 0;
    std::vector<unsigned char> Out;  // raw deflate data
};

unsigned long Cost(unsigned char d) { return static_cast<unsigned>(std::abs(static_cast<signed char>(d))); }

// Filter byte and filtered row: Up or Sub, whichever leaves fewer and smaller differences.
void FilterRow(const unsigned char* row, const unsigned char* prev, size_t n, unsigned char* out) {
    constexpr size_t kBpp = 3;
    bool up = false;
    if (prev) {
        unsigned long upCost = 0, subCost = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto u = static_cast<unsigned char>(row[i] - prev[i]);
            out[1 + i] = u;
            upCost += Cost(u);
            subCost += Cost(static_cast<unsigned char>(row[i] - (i >= kBpp ? row[i - kBpp] : 0)));
        }
        up = upCost <= subCost;
    }
    if (up) {
        out[0] = PNG_FILTER_VALUE_UP;
        return;
    }
    out[0] = PNG_FILTER_VALUE_SUB;
    for (size_t i = 0; i < n; ++i) out[1 + i] = static_cast<unsigned char>(row[i] - (i >= kBpp ? row[i - kBpp] : 0));
}

// Feeds deflate until it has taken all input (and, for a flush, written all of it out),
// growing the output as needed.
bool Drain(z_stream& z, std::vector<unsigned char>& out, int flush) {
    for (;;) {
        if (z.avail_out == 0) {
            const size_t used = out.size();
            out.resize(used + kOutStep);
            z.next_out = out.data() + used;
            z.avail_out = static_cast<uInt>(kOutStep);
        }
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) return false;
        if (flush == Z_FINISH) {
            if (rc == Z_STREAM_END) return true;
            if (z.avail_out != 0) return false;  // no progress with room to spare
        } else if (z.avail_out != 0) {
            return true;
        }
    }
}

void CompressBand(const QImage& img, Band& b, const std::atomic<bool>* abort) {
    const size_t n = static_cast<size_t>(img.width()) * 3;
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    std::vector<unsigned char> row(n + 1);
    b.Out.resize(kOutStep);
    z.next_out = b.Out.data();
    z.avail_out = static_cast<uInt>(b.Out.size());
    uLong adler = adler32(0, nullptr, 0);
    bool ok = true;
    for (int y = b.First; y < b.End && ok; ++y) {
        if (abort && abort->load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        FilterRow(img.constScanLine(y), y > 0 ? img.constScanLine(y - 1) : nullptr, n, row.data());
        adler = adler32(adler, row.data(), static_cast<uInt>(row.size()));
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 < b.End ? Z_NO_FLUSH : b.Last ? Z_FINISH : Z_SYNC_FLUSH;
        ok = Drain(z, b.Out, flush);
    }
    b.Out.resize(b.Out.size() - z.avail_out);
    deflateEnd(&z);
    b.Adler = adler;
    b.Ok = ok;
}

void CompressBands(const QImage& img, std::vector<Band>& bands, int threads, const std::atomic<bool>* abort) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < bands.size();) CompressBand(img, bands[i], abort);
    };
    std::vector<std::thread> helpers;
    const int wanted = std::min<int>(threads, static_cast<int>(bands.size())) - 1;
    for (int k = 0; k < wanted; ++k) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: this thread does the rest
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
}

void QuietWarning(png_structp, png_const_charp) {}

// No C++ object with a destructor lives in this frame: libpng leaves it by longjmp on error.
bool WriteFile(FILE* f, const QImage& img, const Band* bands, size_t count, uLong adler) {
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
    png_write_info(png, info);
    // One IDAT per band; the zlib header opens the first, the checksum closes the last.
    static constexpr png_byte kIdat[5] = {'I', 'D', 'A', 'T', 0};
    static constexpr png_byte kIend[5] = {'I', 'E', 'N', 'D', 0};
    const png_byte header[2] = {0x78, 0x9C};
    const png_byte trailer[4] = {static_cast<png_byte>(adler >> 24), static_cast<png_byte>(adler >> 16),
                                 static_cast<png_byte>(adler >> 8), static_cast<png_byte>(adler)};
    for (size_t i = 0; i < count; ++i) {
        const size_t len = bands[i].Out.size() + (i == 0 ? 2 : 0) + (i + 1 == count ? 4 : 0);
        png_write_chunk_start(png, kIdat, static_cast<png_uint_32>(len));
        if (i == 0) png_write_chunk_data(png, header, sizeof header);
        png_write_chunk_data(png, bands[i].Out.data(), bands[i].Out.size());
        if (i + 1 == count) png_write_chunk_data(png, trailer, sizeof trailer);
        png_write_chunk_end(png);
    }
    png_write_chunk(png, kIend, nullptr, 0);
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

int GraphUsableProcessors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(static_cast<unsigned long long>(process));
#elif defined(__linux__)
    // The set may be larger than cpu_set_t on a big machine: grow it until the kernel's fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        const int count = CPU_COUNT_S(size, set);
        CPU_FREE(set);
        if (rc == 0) return count > 0 ? count : 1;
        if (errno != EINVAL) break;
    }
#endif
    // Online processors: no affinity to go by.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int GraphPngThreads() {
    // One processor is left to the main thread, which keeps the plant's 94 ms output going.
    return std::clamp(GraphUsableProcessors() - 1, 1, kMaxThreads);
}

bool GraphWritePng(const QImage& img, const std::filesystem::path& file, const std::atomic<bool>* abort,
                   int threads) {
    if (img.isNull()) return false;
    if (img.format() != QImage::Format_RGB888)
        return GraphWritePng(img.convertToFormat(QImage::Format_RGB888), file, abort, threads);
    if (threads < 1) threads = GraphPngThreads();

    const size_t rowBytes = static_cast<size_t>(img.width()) * 3 + 1;
    const int rowsPerBand = static_cast<int>(std::max<size_t>(1, kBandBytes / rowBytes));
    std::vector<Band> bands;
    for (int y = 0; y < img.height(); y += rowsPerBand) {
        Band b;
        b.First = y;
        b.End = std::min(img.height(), y + rowsPerBand);
        bands.push_back(std::move(b));
    }
    bands.back().Last = true;
    CompressBands(img, bands, threads, abort);

    uLong adler = adler32(0, nullptr, 0);
    for (const Band& b : bands) {
        if (!b.Ok) return false;
        adler = adler32_combine(adler, b.Adler, static_cast<z_off_t>((b.End - b.First) * rowBytes));
    }
    if (abort && abort->load()) return false;

    FILE* f = OpenForWriting(file);
    if (!f) return false;
    bool ok = WriteFile(f, img, bands.data(), bands.size(), adler);
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    return ok;
}
