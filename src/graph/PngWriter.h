// PNG writer for the exported pages: libpng straight from the image's rows.
#pragma once

#include <atomic>
#include <filesystem>

#include <QImage>

// 24-bit RGB PNG, tuned for speed (the pages are up to 30000 x 570 and mostly background).
// Format_RGB888 images are written from their own rows without a copy; other formats are
// converted first. False on any failure; the unfinished file is then removed. A set abort
// flag stops the writing between rows (and counts as a failure).
bool GraphWritePng(const QImage& img, const std::filesystem::path& file,
                   const std::atomic<bool>* abort = nullptr);
