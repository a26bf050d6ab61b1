// The day's export: the history saved as PNG pages on a thread of its own.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

#include <QImage>

#include "graph/Graph.h"

// Saves one page; false on failure (a half-written file is removed). abort asks to give up.
using GraphImageSaver =
    std::function<bool(const QImage& img, const std::filesystem::path& file, const std::atomic<bool>& abort)>;

inline constexpr int32_t kGraphExportMaxWidth = 30000;
inline constexpr int32_t kGraphExportMinWidth = 450;
inline constexpr const char8_t* kGraphFolderName = u8"График";

// Lends the history to a new export thread and sets ExportRunning; false when the thread
// cannot be started (ExportRunning is then clear). The folder is named after the clock's
// time now. saver empty: libpng, an 8-bit palette of the page's own colours (GraphWritePagePng).
bool GraphStartExport(GraphModule& g, GraphImageSaver saver = {});

// The folder of an export that starts at t.
std::filesystem::path GraphExportFolder(const std::filesystem::path& programDir, const LocalTime& t);
