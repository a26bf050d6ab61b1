// PNG writer for the exported pages: libpng for the file, zlib on several threads for the pixels.
#pragma once

#include <atomic>
#include <filesystem>
#include <span>

#include <QImage>

// 24-bit RGB PNG, tuned for the pages (up to 30000 x 570, mostly background): each row gets
// the Up or the Sub filter, bands of rows are deflated at level 6 on up to `threads` threads
// (0: GraphPngThreads()) and joined into one stream. Format_RGB888 images are read from their
// own rows without a copy; other formats are converted first. False on any failure; the
// unfinished file is then removed. A set abort flag stops the work between rows (and counts
// as a failure).
bool GraphWritePng(const QImage& img, const std::filesystem::path& file,
                   const std::atomic<bool>* abort = nullptr, int threads = 0);

// A page as an 8-bit palette PNG of its own colours: the colours in keep that it has (the
// graph's background, grid and curves: never changed), then its most frequent others, up to
// 256; any colour left out is written as its nearest palette colour. When those would change
// more than one pixel in 10000 (or the page has far too many colours) the page is written by
// GraphWritePng instead. Rows get the None or the Up filter and are deflated at level 6 in
// bands on up to `threads` threads (0: GraphPngThreads()); the pixels are read in place, one
// palette row per band at a time. Failures and abort as GraphWritePng.
bool GraphWritePagePng(const QImage& img, const std::filesystem::path& file, std::span<const QRgb> keep,
                       const std::atomic<bool>* abort = nullptr, int threads = 0);

// Processors this process may run on: its affinity (sched_getaffinity on Linux, the process
// affinity mask on Windows; a cpuset or taskset narrows it), not the machine's count.
int GraphUsableProcessors();

// Threads the export compresses on, its own thread included: the usable processors less one
// (left to the main thread), 1 to 8.
int GraphPngThreads();
