#include "graph/PngWriter.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <png.h>
#include <zlib.h>

#ifdef _WIN32
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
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
//
// A page has about a thousand colours, nearly all of them the smoothed edges of its text: the
// 256 most frequent cover all but some 1300 of its 17 million pixels. Written as palette
// entries, a page is a third of the bytes to deflate. There a pixel repeats at distance 1, so
// level 6 finds the text's and the curves' repeats as well (Z_RLE, which only repeats the
// last byte, is a third larger; levels 4 and 5 take as long for a larger file); the counting
// of colours and the lookup of entries copy whatever lies as it did in the row above.

namespace {

constexpr int kLevel = 6;
constexpr size_t kBandBytes = 2u << 20;  // raw bytes per band: enough bands for the threads
constexpr size_t kOutStep = 16u << 10;   // a band of a page packs to some 10 to 30 kB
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

// Makes the filtered rows of one band (filter byte first), in order from its first row.
class RowCoder {
public:
    virtual ~RowCoder() = default;
    virtual void Row(int y, unsigned char* out) = 0;
};

// How the pixel rows become PNG data: bytes per filtered row, zlib settings, and a coder per
// band (each band on a thread of its own, so each has its own state).
struct Encoding {
    size_t RowBytes = 0;  // filter byte included
    int Level = kLevel;
    int Strategy = Z_DEFAULT_STRATEGY;
    std::function<std::unique_ptr<RowCoder>()> MakeCoder;
};

class RgbCoder final : public RowCoder {
public:
    explicit RgbCoder(const QImage& img) : img_(img) {}
    void Row(int y, unsigned char* out) override {
        FilterRow(img_.constScanLine(y), y > 0 ? img_.constScanLine(y - 1) : nullptr,
                  static_cast<size_t>(img_.width()) * 3, out);
    }

private:
    const QImage& img_;
};

void CompressBand(const Encoding& enc, Band& b, const std::atomic<bool>* abort) {
    z_stream z{};
    if (deflateInit2(&z, enc.Level, Z_DEFLATED, -MAX_WBITS, 8, enc.Strategy) != Z_OK) return;
    std::unique_ptr<RowCoder> coder = enc.MakeCoder();
    std::vector<unsigned char> row(enc.RowBytes);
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
        coder->Row(y, row.data());
        adler = adler32(adler, row.data(), static_cast<uInt>(row.size()));
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 < b.End ? Z_NO_FLUSH : b.Last ? Z_FINISH
                                                              : Z_SYNC_FLUSH;
        ok = Drain(z, b.Out, flush);
    }
    b.Out.resize(b.Out.size() - z.avail_out);
    deflateEnd(&z);
    b.Adler = adler;
    b.Ok = ok;
}

// Runs work(i) for i in 0..count-1 on up to `threads` threads, this one included.
void OnThreads(size_t count, int threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    auto loop = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
    };
    std::vector<std::thread> helpers;
    const int wanted = std::min<int>(threads, static_cast<int>(count)) - 1;
    for (int k = 0; k < wanted; ++k) {
        try {
            helpers.emplace_back(loop);
        } catch (const std::system_error&) {
            break;  // fewer helpers: this thread does the rest
        }
    }
    loop();
    for (std::thread& t : helpers) t.join();
}

void QuietWarning(png_structp, png_const_charp) {}

// No C++ object with a destructor lives in this frame: libpng leaves it by longjmp on error.
bool WriteFile(FILE* f, int width, int height, int colorType, const png_color* palette, int colors,
               const Band* bands, size_t count, uLong adler) {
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
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) png_set_PLTE(png, info, palette, colors);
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

// A link planted under the page's name is not followed: the image would land in its target,
// anywhere outside the program's folder.
FILE* OpenForWriting(const std::filesystem::path& file) {
#ifdef _WIN32
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !::SetEndOfFile(h)) {
        ::CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "wb");
    if (!f) _close(fd);
    return f;
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
#endif
}

// ---- the palette page --------------------------------------------------------------------

constexpr int kPaletteSize = 256;
// At most this share of a page's pixels may take a neighbouring colour (1 in 10000).
constexpr uint64_t kChangedPerPixels = 10000;
// A page has some hundreds of colours (the text's smoothing); far more is a picture of another
// kind, which the 24-bit writer takes.
constexpr size_t kMaxColours = 1u << 16;

uint32_t Rgb(const uchar* px) { return px[0] | (uint32_t(px[1]) << 8) | (uint32_t(px[2]) << 16); }

// The colours of a page (0x00BBGGRR, as the image's bytes lie), each with its pixel count and,
// once a palette is chosen, the palette entry it is written as.
class ColourTable {
public:
    struct Entry {
        uint32_t Key = kEmpty;
        uint8_t Index = 0;
        uint64_t Count = 0;
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    ColourTable() : slots_(1024) {}

    // False once the table holds more than kMaxColours colours.
    bool Add(uint32_t c, uint64_t n) {
        size_t i = Probe(c);
        if (slots_[i].Key == kEmpty) {
            if (used_ >= kMaxColours) return false;
            if ((used_ + 1) * 2 > slots_.size()) {
                Grow();
                i = Probe(c);
            }
            slots_[i].Key = c;
            ++used_;
        }
        slots_[i].Count += n;
        return true;
    }
    bool Merge(const ColourTable& o) {
        for (const Entry& e : o.slots_)
            if (e.Key != kEmpty && !Add(e.Key, e.Count)) return false;
        return true;
    }
    const Entry* Find(uint32_t c) const {
        const Entry& e = slots_[Probe(c)];
        return e.Key == c ? &e : nullptr;
    }
    std::vector<Entry> Entries() const {
        std::vector<Entry> out;
        for (const Entry& e : slots_)
            if (e.Key != kEmpty) out.push_back(e);
        return out;
    }
    // Every colour gets the entry of the nearest palette colour (itself when it is in it).
    void MapOnto(const std::vector<uint32_t>& palette) {
        for (Entry& e : slots_)
            if (e.Key != kEmpty) e.Index = Nearest(palette, e.Key);
    }

private:
    static uint8_t Nearest(const std::vector<uint32_t>& palette, uint32_t c) {
        size_t best = 0;
        int bestDist = INT32_MAX;
        for (size_t i = 0; i < palette.size(); ++i) {
            int d = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const int diff = int((c >> shift) & 0xFF) - int((palette[i] >> shift) & 0xFF);
                d += diff * diff;
            }
            if (d < bestDist) {
                bestDist = d;
                best = i;
            }
        }
        return static_cast<uint8_t>(best);
    }
    size_t Probe(uint32_t c) const {
        const size_t mask = slots_.size() - 1;
        size_t i = ((c * 2654435761u) >> 8) & mask;
        while (slots_[i].Key != kEmpty && slots_[i].Key != c) i = (i + 1) & mask;
        return i;
    }
    void Grow() {
        std::vector<Entry> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Entry& e : old)
            if (e.Key != kEmpty) slots_[Probe(e.Key)] = e;
    }

    std::vector<Entry> slots_;  // a power of two, at most half full
    size_t used_ = 0;
};

// Counts the page's colours band by band (runs of one colour, the most of a page, cost one
// comparison a pixel); false when there are too many for a palette.
bool CountColours(const QImage& img, const std::vector<Band>& bands, int threads, ColourTable& out) {
    std::vector<ColourTable> tables(bands.size());
    std::vector<char> ok(bands.size(), 0);
    OnThreads(bands.size(), threads, [&](size_t i) {
        constexpr size_t kBlock = 8;
        ColourTable& t = tables[i];
        const size_t w = static_cast<size_t>(img.width());
        uint32_t cur = Rgb(img.constScanLine(bands[i].First));
        uchar pattern[3 * kBlock];  // kBlock pixels of the current colour
        auto setPattern = [&] {
            for (size_t k = 0; k < kBlock; ++k) std::memcpy(pattern + 3 * k, &cur, 3);  // little-endian bytes R, G, B
        };
        setPattern();
        uint64_t run = 0;
        for (int y = bands[i].First; y < bands[i].End; ++y) {
            const uchar* row = img.constScanLine(y);
            size_t x = 0;
            while (x < w) {
                if (x + kBlock <= w && std::memcmp(row + 3 * x, pattern, sizeof pattern) == 0) {
                    run += kBlock;
                    x += kBlock;
                    continue;
                }
                const size_t end = std::min(w, x + kBlock);
                for (; x < end; ++x) {
                    const uint32_t c = Rgb(row + 3 * x);
                    if (c == cur) {
                        ++run;
                        continue;
                    }
                    if (!t.Add(cur, run)) return;
                    cur = c;
                    run = 1;
                    setPattern();
                }
            }
        }
        ok[i] = t.Add(cur, run);
    });
    for (size_t i = 0; i < bands.size(); ++i)
        if (!ok[i] || !out.Merge(tables[i])) return false;
    return true;
}

// The palette: the kept colours that the page has, then its most frequent others, up to 256.
// Empty when the pixels of the colours left out would be more than one in kChangedPerPixels.
std::vector<uint32_t> ChoosePalette(const ColourTable& colours, std::span<const QRgb> keep, uint64_t pixels) {
    std::vector<uint32_t> palette;
    uint64_t kept = 0;
    auto take = [&](uint32_t c) {
        if (palette.size() >= size_t(kPaletteSize) || std::find(palette.begin(), palette.end(), c) != palette.end())
            return;
        const ColourTable::Entry* e = colours.Find(c);
        if (!e) return;
        palette.push_back(c);
        kept += e->Count;
    };
    for (const QRgb k : keep) take(uint32_t(qRed(k)) | (uint32_t(qGreen(k)) << 8) | (uint32_t(qBlue(k)) << 16));
    std::vector<ColourTable::Entry> rest = colours.Entries();
    std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
        return a.Count != b.Count ? a.Count > b.Count : a.Key < b.Key;
    });
    for (const auto& e : rest) take(e.Key);
    if ((pixels - kept) * kChangedPerPixels > pixels) return {};
    return palette;
}

// Rows of palette entries, each with the None or the Up filter, whichever leaves fewer places
// where the bytes change: Up takes the vertical grid lines and the flat plot away, None suits the
// text.
class PaletteCoder final : public RowCoder {
public:
    PaletteCoder(const QImage& img, const ColourTable& colours)
        : img_(img), colours_(colours), prev_(size_t(img.width())), cur_(size_t(img.width())), up_(size_t(img.width())) {}

    void Row(int y, unsigned char* out) override {
        const size_t w = cur_.size();
        if (y > 0 && prevY_ != y - 1) Indices(y - 1, nullptr, prev_.data(), nullptr);  // a band's first row
        Indices(y, y > 0 ? prev_.data() : nullptr, cur_.data(), up_.data());
        const bool up = y > 0 && Runs(up_.data(), w) < Runs(cur_.data(), w);
        out[0] = up ? PNG_FILTER_VALUE_UP : PNG_FILTER_VALUE_NONE;
        std::memcpy(out + 1, up ? up_.data() : cur_.data(), w);
        cur_.swap(prev_);
        prevY_ = y;
    }

private:
    // Places where a byte differs from the one before it, eight bytes at a time.
    static size_t Runs(const uint8_t* a, size_t n) {
        constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
        size_t runs = 0, x = 1;
        for (; x + 8 <= n; x += 8) {
            uint64_t p, q;
            std::memcpy(&p, a + x, 8);
            std::memcpy(&q, a + x - 1, 8);
            const uint64_t v = p ^ q;
            // One in each byte of v that is not zero, then their sum in the top byte.
            const uint64_t ones = ((((v & kLow7) + kLow7) | v) & ~kLow7) >> 7;
            runs += static_cast<size_t>((ones * 0x0101010101010101ull) >> 56);
        }
        for (; x < n; ++x) runs += a[x] != a[x - 1];
        return runs;
    }

    // Row y as palette entries, and with the entries of row y-1 (prevIndices) also their
    // differences from those (up). Where eight pixels are those of the row above (most of a
    // page: background and vertical lines), the entries above are copied and the differences
    // are zero.
    void Indices(int y, const uint8_t* prevIndices, uint8_t* out, uint8_t* up) {
        const uchar* row = img_.constScanLine(y);
        const uchar* above = y > 0 ? img_.constScanLine(y - 1) : nullptr;
        const size_t w = cur_.size();
        size_t x = 0;
        while (x < w) {
            if (prevIndices && x + kBlock <= w && std::memcmp(row + 3 * x, above + 3 * x, 3 * kBlock) == 0) {
                std::memcpy(out + x, prevIndices + x, kBlock);
                std::memset(up + x, 0, kBlock);
                x += kBlock;
                continue;
            }
            const size_t end = std::min(w, x + kBlock);
            for (; x < end; ++x) {
                out[x] = IndexOf(Rgb(row + 3 * x));
                if (prevIndices) up[x] = uint8_t(out[x] - prevIndices[x]);
            }
        }
    }

    uint8_t IndexOf(uint32_t c) {
        if (c != lastColour_) {
            const ColourTable::Entry* e = colours_.Find(c);
            lastIndex_ = e ? e->Index : 0;  // every colour was counted
            lastColour_ = c;
        }
        return lastIndex_;
    }

    static constexpr size_t kBlock = 8;
    const QImage& img_;
    const ColourTable& colours_;
    std::vector<uint8_t> prev_, cur_, up_;  // entries of the rows above and now, Up-filtered now
    int prevY_ = -2;
    uint32_t lastColour_ = ColourTable::kEmpty;
    uint8_t lastIndex_ = 0;
};

std::vector<Band> CutIntoBands(int height, size_t rowBytes) {
    const int rowsPerBand = static_cast<int>(std::max<size_t>(1, kBandBytes / rowBytes));
    std::vector<Band> bands;
    for (int y = 0; y < height; y += rowsPerBand) {
        Band b;
        b.First = y;
        b.End = std::min(height, y + rowsPerBand);
        bands.push_back(std::move(b));
    }
    if (!bands.empty()) bands.back().Last = true;
    return bands;
}

// Compresses the rows band by band and writes the file; false on any failure (the file is then
// removed) or when aborted.
bool WriteEncoded(const QImage& img, const Encoding& enc, int colorType, const std::vector<png_color>& palette,
                  const std::filesystem::path& file, const std::atomic<bool>* abort, int threads) {
    if (threads < 1) threads = GraphPngThreads();
    std::vector<Band> bands = CutIntoBands(img.height(), enc.RowBytes);
    OnThreads(bands.size(), threads, [&](size_t i) { CompressBand(enc, bands[i], abort); });

    uLong adler = adler32(0, nullptr, 0);
    for (const Band& b : bands) {
        if (!b.Ok) return false;
        adler = adler32_combine(adler, b.Adler, static_cast<z_off_t>((b.End - b.First) * enc.RowBytes));
    }
    if (abort && abort->load()) return false;

    FILE* f = OpenForWriting(file);
    if (!f) return false;
    bool ok = WriteFile(f, img.width(), img.height(), colorType, palette.empty() ? nullptr : palette.data(),
                        static_cast<int>(palette.size()), bands.data(), bands.size(), adler);
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    return ok;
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
    Encoding enc;
    enc.RowBytes = static_cast<size_t>(img.width()) * 3 + 1;
    enc.MakeCoder = [&img] { return std::make_unique<RgbCoder>(img); };
    return WriteEncoded(img, enc, PNG_COLOR_TYPE_RGB, {}, file, abort, threads);
}

bool GraphWritePagePng(const QImage& img, const std::filesystem::path& file, std::span<const QRgb> keep,
                       const std::atomic<bool>* abort, int threads) {
    if (img.isNull()) return false;
    if (img.format() != QImage::Format_RGB888)
        return GraphWritePagePng(img.convertToFormat(QImage::Format_RGB888), file, keep, abort, threads);
    if (threads < 1) threads = GraphPngThreads();
    std::vector<Band> bands = CutIntoBands(img.height(), static_cast<size_t>(img.width()) + 1);
    ColourTable colours;
    if (!CountColours(img, bands, threads, colours)) return GraphWritePng(img, file, abort, threads);
    std::vector<uint32_t> palette = ChoosePalette(colours, keep, static_cast<uint64_t>(img.width()) * img.height());
    if (palette.empty()) return GraphWritePng(img, file, abort, threads);  // too many pixels would change
    colours.MapOnto(palette);

    Encoding enc;
    enc.RowBytes = static_cast<size_t>(img.width()) + 1;
    enc.MakeCoder = [&img, &colours] { return std::make_unique<PaletteCoder>(img, colours); };
    std::vector<png_color> plte(palette.size());
    for (size_t i = 0; i < palette.size(); ++i)
        plte[i] = {static_cast<png_byte>(palette[i]), static_cast<png_byte>(palette[i] >> 8),
                   static_cast<png_byte>(palette[i] >> 16)};
    return WriteEncoded(img, enc, PNG_COLOR_TYPE_PALETTE, plte, file, abort, threads);
}
