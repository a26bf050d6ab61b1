// PNG writer for the exported pages: libpng for the file, zlib on several threads for the pixels.
#pragma once

#include <atomic>
#include <filesystem>

#include <QImage>

// 24-bit RGB PNG, tuned for the pages (up to 30000 x 570, mostly background): each row gets
// the Up or the Sub filter, bands of rows are deflated at level 6 on up to `threads` threads
// (0: GraphPngThreads()) and joined into one stream. Format_RGB888 images are read from their
// own rows without a copy; other formats are converted first. False on any failure; the
// unfinished file is then removed. A set abort flag stops the work between rows (and counts
// as a failure).
bool GraphWritePng(const QImage& img, const std::filesystem::path& file,
                   const std::atomic<bool>* abort = nullptr, int threads = 0);

// Processors this process may run on: its affinity (sched_getaffinity on Linux, the process
// affinity mask on Windows; a cpuset or taskset narrows it), not the machine's count.
int GraphUsableProcessors();

// Threads the export compresses on, its own thread included: the usable processors less one
// (left to the main thread), 1 to 8.
int GraphPngThreads();
