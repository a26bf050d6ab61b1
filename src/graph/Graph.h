// Temperature graph: the day's history, the live graph and the shared drawing routines.
//
// The module draws with QPainter on QImages only (no widgets): the live graph goes into an
// off-screen image the size of the canvas, which the window's canvas widget shows; the export
// draws each page into its own 24-bit image on the export thread (GraphExport.cpp).
//
// Threads: everything here is main-thread only, except the export thread, which works on the
// history while ExportRunning is set. Every main-thread entry point tests ExportRunning first
// and leaves the history and the state alone while it is set.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "core/Clock.h"
#include "core/ConstStruct.h"

struct Plant;

inline constexpr int kGraphRoles = 6;
inline constexpr size_t kGraphMaxRecords = 200000;
inline constexpr int kGraphPointStep = 5;  // pixels between two seconds
inline constexpr int kGraphExportMinRecords = 60;

// One second of history. Termo[i] is role i + 1, tenths of a degree, -2000 = no value.
struct GraphPoint {
    std::array<int16_t, kGraphRoles> Termo;
    int32_t Date;  // local time in seconds (see GraphTime)
};
using GraphHistory = std::deque<GraphPoint>;

// Set as a whole. Colours are 0x00BBGGRR: Color[0] background, Color[1] frame and grid,
// Color[2] text, Color[3..8] the curves of roles 1..6.
struct GraphStyle {
    std::array<int32_t, 9> Color = SettingsRec{}.Color;  // the settings' defaults
    uint8_t NewDay = SettingsRec{}.NewDay;
    uint8_t AutoScroll = SettingsRec{}.GraphAutoScroll;
};

// The scroll bar under the graph, in the Windows sense of a range: positions run from minimum
// to maximum and pageLen of them are visible at once, so the highest position the user can
// reach is GraphScrollTop(minimum, maximum, pageLen). A Qt adapter does
// setRange(minimum, GraphScrollTop(...)), setPageStep(pageLen), and blocks its signals while
// the module sets it, so that only the user's moves reach GraphOnScroll.
class GraphScrollBar {
public:
    virtual ~GraphScrollBar() = default;
    virtual void SetScrollRange(int32_t minimum, int32_t maximum, int32_t pageLen) = 0;
    virtual void SetScrollPosition(int32_t pos) = 0;
    virtual int32_t ScrollPosition() const = 0;
};
inline int32_t GraphScrollTop(int32_t minimum, int32_t maximum, int32_t pageLen) {
    int32_t top = maximum - pageLen + 1;
    return top < minimum ? minimum : top;
}

// Message sink for this module and the export: level 0 information, 1 warning, 2 error.
// Called from the export thread too, so it must be thread-safe (PostLogMessage is).
using GraphLogFn = std::function<void(const std::string& text, int level)>;

struct GraphParams {
    int32_t CanvasWidth = 0;  // the canvas in the window: 488 x 570
    int32_t CanvasHeight = 0;
    // Height of the exported images: the canvas widget's, frame included (0: CanvasHeight).
    int32_t ExportHeight = 0;
    std::function<void()> CanvasChanged;  // the off-screen image was redrawn (main thread)
    GraphScrollBar* ScrollBar = nullptr;  // must outlive the module
    std::string FontName = "Arial";
    uint8_t FontSize = 8;  // points
    GraphLogFn Log;
    const Clock* clock = nullptr;      // the live graph's "now"; the system clock if null
    std::filesystem::path ProgramDir;  // images go to ProgramDir/График/<export time>/
};

// The part of the module state that the drawing routines read; the export draws with its own
// copy, so the main thread never sees the export's PageLen and ScrollPos.
struct GraphState {
    GraphStyle Style;
    int32_t PageLen = 0;    // records one screen width holds
    int32_t ScrollPos = 0;  // first record of the visible page
    int16_t TermoMin = 100;
    int16_t TermoMax = 1000;
};

// The module: one instance, owned by start-up. Not copyable; its destructor stops an export.
struct GraphModule {
    GraphModule() = default;
    GraphModule(const GraphModule&) = delete;
    GraphModule& operator=(const GraphModule&) = delete;
    ~GraphModule();

    GraphState State;
    uint8_t LastDay = 0;  // day of month of the last sample, 0 at start
    GraphHistory History;

    // Set by GraphInit.
    GraphLogFn Log;
    GraphScrollBar* ScrollBar = nullptr;
    std::function<void()> CanvasChanged;
    const Clock* clock = nullptr;
    std::filesystem::path ProgramDir;
    std::string FontName;
    uint8_t FontSize = 8;
    QFont Font;
    QImage Canvas;             // the live graph, Format_RGB32, canvas size
    int32_t ExportHeight = 0;  // height of the exported images

    // Export thread.
    std::atomic<bool> ExportRunning{false};
    std::atomic<bool> ExportAbort{false};
    std::thread ExportThread;

    // Sampler.
    int32_t LastSampleSec = 0;
    int StartCount = 0;
    bool SampleBusy = false;
};

// Local wall time <-> the history's seconds. The seconds count local time as if it were UTC,
// so GraphTime(t) % 60 is the second of the minute and no time zone enters the graph.
int32_t GraphTime(const LocalTime& t);
LocalTime GraphLocalTime(int32_t t);
// The style of the settings' Graph group.
GraphStyle GraphStyleFromSettings(const SettingsRec& s);
// 0x00BBGGRR -> QColor (the top byte is ignored).
QColor GraphColor(int32_t bgr);

// Start-up: GraphInit, then GraphSetStyle with the settings' style, then GraphRedraw.
// False when the canvas size or the scroll bar is missing or the canvas image cannot be made
// (start-up then logs "Неудачная инициализация графика." and binds no scroll event).
bool GraphInit(GraphModule& g, const GraphParams& params);
// Replaces the style; ignored while an export runs.
void GraphSetStyle(GraphModule& g, const GraphStyle& style);
// Records one sample at time t (GraphTime seconds); handles the day change and the export start.
void GraphAddPoint(GraphModule& g, const std::array<int16_t, kGraphRoles>& values, int32_t t);
// Redraws the off-screen canvas image and calls CanvasChanged; nothing while an export runs.
void GraphRedraw(GraphModule& g);
// The scroll bar was moved by the user.
void GraphOnScroll(GraphModule& g);
// The 100 ms timer: samples once per new second of p.Time(), skipping the first four seconds.
void GraphSampleTimer(GraphModule& g, const Plant& p);
// Reads the six role temperatures, GraphAddPoint, GraphRedraw.
void GraphSample(GraphModule& g, const Plant& p, int32_t t);

// The live image the canvas widget paints (main thread).
inline const QImage& GraphCanvasImage(const GraphModule& g) { return g.Canvas; }

// Waits for a running export to finish (tests, benchmarks).
void GraphJoinExport(GraphModule& g);
// Shut-down: abandons the remaining pages of a running export (a half-written file is
// removed) and joins the thread; returns within about one page's drawing time. Call it before
// the log callback's target goes away.
void GraphShutdown(GraphModule& g);

// ---- Drawing routines shared by the live graph and the export ----

struct GraphRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The current drawing target: a painter on an image with the module's font selected.
struct GraphDraw {
    QPainter& P;
    QFontMetrics FM;
    const GraphState& S;
    const GraphHistory& History;
    int32_t Now;  // current time, for the grid of an empty graph

    GraphDraw(QPainter& p, const GraphState& s, const GraphHistory& h, int32_t now)
        : P(p), FM(p.fontMetrics()), S(s), History(h), Now(now) {}
    int TextHeight() const { return FM.height(); }
    int TextWidth(const QString& t) const { return FM.horizontalAdvance(t); }
};

bool GraphPlotArea(int32_t w, int32_t h, GraphRect& rect);
void DrawLegend(GraphDraw& d, int32_t right, bool exportFlag);
void DrawScale(GraphDraw& d, const GraphRect& rect);
void DrawCurves(GraphDraw& d, GraphRect rect, bool live);
void DrawTimeGrid(GraphDraw& d, int32_t t, int32_t x, int32_t limit, const GraphRect& rect, bool align);
// Sensor range -550..1250 clamped into TermoMin..TermoMax; anything else -2000.
std::array<int16_t, kGraphRoles> PointValues(const GraphPoint& rec, int16_t termoMin, int16_t termoMax);
// Draws one whole graph (legend, scale, curves) on an image already filled with Color[0].
// The live graph first fills the image with Color[0]; the export image is created filled.
// False when drawing cannot start on the image.
bool GraphPaint(QImage& img, const QFont& font, const GraphState& s, const GraphHistory& h,
                int32_t now, bool live);

// A sample of the past, as the temperature log recorded it.
struct GraphRecord {
    int32_t Date;  // GraphTime seconds
    std::array<int16_t, kGraphRoles> Termo;
};
// Each value of the past is held this long at most: a longer silence was no run (a gap).
inline constexpr int32_t kGraphRefillHoldSeconds = 60;
// Start-up, after GraphInit: the day's history from the records before `now` (any order), one
// point per second from the first record on, each value drawn straight to the next record's
// (held where either is no value), a record followed by a silence held kGraphRefillHoldSeconds at
// most, after that no value. Live samples follow it.
void GraphRefill(GraphModule& g, std::vector<GraphRecord> records, int32_t now);
