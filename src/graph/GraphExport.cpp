// The export thread: the day's history cut into pages from the newest end, each page drawn
// on its own 24-bit image and saved as PNG; one image exists at a time.
#include "graph/GraphExport.h"

#include <string>
#include <system_error>
#include <vector>

#include "graph/PngWriter.h"

namespace {

constexpr int kDotsPerMeter = 3780;  // the same 96 dpi as the live canvas

// What the thread takes with it; the module's own state is left alone, so the main thread
// never sees the export's PageLen and ScrollPos and nothing needs putting back.
struct ExportJob {
    GraphState State;
    LocalTime Started;
    std::filesystem::path ProgramDir;
    std::string FontName;
    uint8_t FontSize;
    int32_t Height;
    GraphLogFn Log;
    GraphImageSaver Save;
};

void GraphExportThread(GraphModule& g, ExportJob job) {
    auto log = [&](const std::string& text, int level) {
        if (job.Log) job.Log(text, level);
    };
    GraphState st = job.State;
    const std::filesystem::path folder = GraphExportFolder(job.ProgramDir, job.Started);
    int64_t n = static_cast<int64_t>(g.History.size());

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        log("Не удалось создать папку для сохранения графика", 1);
    } else {
        log("Начато сохранение графика", 0);
        // A font of this thread's own: QFont copies share state that is not thread-safe.
        const QFont font(QString::fromStdString(job.FontName), job.FontSize);
        const int32_t startedSec = GraphTime(job.Started);
        bool aborted = false;
        QImage pixels;
        for (;;) {
            if (g.ExportAbort.load()) {
                aborted = true;
                break;
            }
            int64_t width = 5 * n + 52;
            if (width > kGraphExportMaxWidth) width = kGraphExportMaxWidth;
            st.PageLen = static_cast<int32_t>(width / 5);
            const std::string name = std::to_string(n / st.PageLen + 1) + ".png";
            n -= st.PageLen;
            st.ScrollPos = static_cast<int32_t>(n);
            if (width < kGraphExportMinWidth) width = kGraphExportMinWidth;

            // The first page is the widest: its pixels are allocated once and every later
            // page is drawn into the same memory, still one image at a time.
            if (pixels.isNull() || pixels.width() < width)
                pixels = QImage(static_cast<int>(width), job.Height, QImage::Format_RGB888);
            if (pixels.isNull()) {
                log("Не удалось создать изображения для сохранения графика", 1);
                break;
            }
            QImage img(pixels.bits(), static_cast<int>(width), job.Height, pixels.bytesPerLine(),
                       QImage::Format_RGB888);
            img.setDotsPerMeterX(kDotsPerMeter);
            img.setDotsPerMeterY(kDotsPerMeter);
            img.fill(GraphColor(st.Style.Color[0]));
            if (!GraphPaint(img, font, st, g.History, startedSec, false)) {
                log("Ошибка функции StartDrawing при сохранении графика", 1);
            } else if (job.Save(img, folder / name, g.ExportAbort)) {
                log("График успешно сохранен в файле " + name, 0);
            } else if (g.ExportAbort.load()) {
                aborted = true;
                break;
            } else if (std::error_code ec; std::filesystem::is_symlink(folder / name, ec)) {
                // The writer does not follow a link planted under the page's name.
                log("Файл " + name +
                        " оказался ссылкой на другой файл: программа не пишет через ссылки, "
                        "запись отклонена",
                    1);
            } else {
                log("Не удалось сохранить график в файле " + name, 2);
            }
            if (!(width >= kGraphExportMaxWidth && n > kGraphExportMinRecords)) break;
        }
        // Abandoned at shut-down: nothing more to tell.
        if (!aborted) log("Сохранение графика завершено", 0);
    }
    GraphHistory().swap(g.History);
    // Last: hands the history back to the main thread.
    g.ExportRunning.store(false);
}

// The palette writer, keeping the style's colours (background, grid, curves) exactly.
GraphImageSaver PageSaver(const GraphStyle& style) {
    std::vector<QRgb> keep;
    for (const int32_t c : style.Color) keep.push_back(GraphColor(c).rgb());
    return [keep = std::move(keep)](const QImage& img, const std::filesystem::path& f, const std::atomic<bool>& abort) {
        return GraphWritePagePng(img, f, keep, &abort);
    };
}

}  // namespace

std::filesystem::path GraphExportFolder(const std::filesystem::path& programDir, const LocalTime& t) {
    return programDir / std::filesystem::path(kGraphFolderName) /
           FormatDateTime("%dd_%mm_%yyyy__%hh_%ii_%ss", t);
}

bool GraphStartExport(GraphModule& g, GraphImageSaver saver) {
    // The previous export has finished (ExportRunning is clear); collect its thread.
    if (g.ExportThread.joinable()) g.ExportThread.join();
    ExportJob job{g.State,
                  g.clock ? g.clock->Now() : SystemClock().Now(),
                  g.ProgramDir,
                  g.FontName,
                  g.FontSize,
                  g.ExportHeight > 0 ? g.ExportHeight : g.Canvas.height(),
                  g.Log,
                  saver ? std::move(saver) : PageSaver(g.State.Style)};
    g.ExportAbort = false;
    g.ExportRunning = true;  // before the thread can clear it
    try {
        g.ExportThread = std::thread(GraphExportThread, std::ref(g), std::move(job));
    } catch (const std::system_error&) {
        g.ExportRunning = false;
        return false;
    }
    return true;
}

void GraphJoinExport(GraphModule& g) {
    if (g.ExportThread.joinable()) g.ExportThread.join();
}

void GraphShutdown(GraphModule& g) {
    g.ExportAbort = true;
    GraphJoinExport(g);
}
