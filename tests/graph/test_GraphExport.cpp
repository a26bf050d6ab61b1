// The day's export: pages, files, messages and the frozen live graph, on real files.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "GraphFixture.h"
#include "PngRead.h"
#include "graph/GraphExport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// One second past midnight; Folder() spells out this same moment, so the two must be changed
// together.
const LocalTime kExportTime{2026, 12, 22, 0, 0, 1};
const char* kStarted = "Начато сохранение графика";
const char* kFinished = "Сохранение графика завершено";

// A canvas with NewDay on whose log callback may be held, so the test can act while the
// export thread is inside it.
struct ExportRig {
    // The log callback handed to r uses the mutex, the list and the future, so they are declared
    // before r: they exist before it is built and outlive it.
    TempDir dir;
    std::mutex m;
    std::vector<LogEntry> logs;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool holdAtStart = false;
    CanvasRig r;

    explicit ExportRig(int height = 100, bool hold = false)
        : holdAtStart(hold), r(CanvasRig::kW, height, [this](const std::string& t, int level) {
              {
                  // The lock covers only the list and is released before the wait below, so Logs()
                  // does not block while the export thread is held.
                  std::lock_guard<std::mutex> lk(m);
                  logs.push_back({t, level});
              }
              if (holdAtStart && t == kStarted) released.wait();
          }) {
        // Sends the export's folders into the temporary directory, which is where Folder() looks
        // for them.
        r.g.ProgramDir = dir.path();
        GraphStyle s = TestStyle();
        s.NewDay = 1;
        GraphSetStyle(r.g, s);
    }
    ~ExportRig() {
        // A held thread must be released before the join, or the join would never return. A
        // promise can be set only once, so a test that releases the thread itself has to clear
        // holdAtStart first.
        if (holdAtStart) release.set_value();
        GraphJoinExport(r.g);
    }

    // n records of 21.12.2026 ending at 23:59:59; role 1 reads 50.0 degrees in the records
    // listed in marked, the rest have no value.
    void Fill(int n, const std::set<int>& marked = {}) {
        // Records are one second apart. Even the largest fill here, 30000 records, reaches back
        // only 8 hours 20 minutes, so all of them belong to 21.12 and no day change happens while
        // filling.
        const int32_t end = GraphTime({2026, 12, 21, 23, 59, 59});
        for (int i = 0; i < n; ++i)
            GraphAddPoint(r.g, CanvasRig::Role1(marked.count(i) ? 500 : kNoTermo), end - (n - 1 - i));
        ASSERT_EQ(r.g.History.size(), static_cast<size_t>(n));
    }
    // The first sample of the new day.
    void NewDay() {
        // The clock and the sample carry the same time, so the folder name is known whichever of
        // them it is taken from.
        r.clock.Set(kExportTime);
        GraphAddPoint(r.g, CanvasRig::Role1(400), r.Now());
    }
    fs::path Folder() const { return dir / "График" / "22_12_2026__00_00_01"; }
    std::vector<LogEntry> Logs() {
        std::lock_guard<std::mutex> lk(m);
        return logs;
    }
};

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    // With the error code a missing folder gives an empty set instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(GraphExport, PagesAreCutFromTheNewestEndAndNumberedDownwards) {
    struct Image {
        std::string name;
        int width;
    };
    struct Case {
        int records;
        std::vector<Image> images;
    };
    // Pages step back 6000 records at a time from the newest, and the first number is records /
    // 6000 + 1. For 20000 records, 4.png to 2.png take 18000 and 1.png the 2000 left. A remainder
    // under 60 gets no page, so 6050 yields only 2.png and 12000 ends at 2.png. The width is 5 *
    // records + 52, cut to 30000: 5989 gives 29997, 2000 gives 10052. 60 records would give 352,
    // but the page is 450 wide.
    const Case cases[] = {
        {59, {}},
        {60, {{"1.png", 450}}},
        {5989, {{"1.png", 29997}}},
        {5990, {{"1.png", 30000}}},
        {6050, {{"2.png", 30000}}},
        {12000, {{"3.png", 30000}, {"2.png", 30000}}},
        {20000, {{"4.png", 30000}, {"3.png", 30000}, {"2.png", 30000}, {"1.png", 10052}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        ExportRig x;
        x.Fill(c.records);
        x.NewDay();
        // The export runs on its own thread; its files, messages and the restored state are read
        // only after this join.
        GraphJoinExport(x.r.g);
        EXPECT_FALSE(x.r.g.ExportRunning);

        if (c.images.empty()) {
            // No export: the new day starts with its own first sample.
            EXPECT_FALSE(fs::exists(x.dir / "График"));
            EXPECT_TRUE(x.Logs().empty());
            ASSERT_EQ(x.r.g.History.size(), 1u);
            continue;
        }
        // The sample that started the export is dropped and the history is left empty.
        EXPECT_TRUE(x.r.g.History.empty());
        // The pages are far wider than the window, so this checks that the window's own page
        // length is back.
        EXPECT_EQ(x.r.g.State.PageLen, 87);
        EXPECT_EQ(x.r.g.State.ScrollPos, 0);

        // The messages are compared in order, so images must be listed in the order they are
        // written, highest number first.
        std::vector<LogEntry> expectedLogs{{kStarted, 0}};
        std::set<std::string> expectedFiles;
        for (const Image& im : c.images) {
            expectedLogs.push_back({"График успешно сохранен в файле " + im.name, 0});
            expectedFiles.insert(im.name);
            DecodedPng png = ReadPng(x.Folder() / im.name);
            ASSERT_TRUE(png.ok) << im.name;
            EXPECT_TRUE(png.rgb24);
            EXPECT_EQ(png.width, im.width) << im.name;
            EXPECT_EQ(png.height, 100) << im.name;
            const unsigned char* bg = png.at(png.width / 2, 2);
            EXPECT_EQ(qRgb(bg[0], bg[1], bg[2]), qRgb(255, 255, 255));
        }
        expectedLogs.push_back({kFinished, 0});
        EXPECT_EQ(x.Logs(), expectedLogs);
        // Comparing the whole set also catches surplus files, such as a page for a remainder that
        // is too short.
        EXPECT_EQ(FilesIn(x.Folder()), expectedFiles);
    }
}

TEST(GraphExport, EachPageShowsItsRecordsAndItsTimes) {
    // 20000 records: 1.png holds records 0..1999, the oldest 4 pixels from the plot's left
    // edge; 4.png ends with record 19999 at the right edge.
    ExportRig x;
    // Only these three records have values, so each one shows as a single pixel with nothing drawn
    // around it.
    x.Fill(20000, {0, 1999, 19999});
    x.NewDay();
    GraphJoinExport(x.r.g);
    const QRgb role1 = CanvasRig::Rgb(TestStyle().Color[3]);
    // RowOf for a page 100 pixels high, whose curves end at row 78 instead of 548: 45 + (500 * 33
    // + 899) / 900 = row 64.
    const int row = 45 + ((1000 - 500) * (100 - 22 - 45) + 899) / 900;  // 50.0 degrees
    auto at = [&](DecodedPng& png, int col) {
        const unsigned char* p = png.at(col, row);
        return qRgb(p[0], p[1], p[2]) & 0xFFFFFF;
    };
    DecodedPng first = ReadPng(x.Folder() / "1.png");
    ASSERT_TRUE(first.ok);
    // The page is 10052 wide and its newest record, 1999, stands at column 10026, which is 27 +
    // 9999. Record 0 is 1999 steps of 5 pixels to the left, at column 31.
    EXPECT_EQ(at(first, 27 + 4), role1);
    EXPECT_EQ(at(first, 27 + 9999), role1);
    // This is the column of record 1998, which has no value.
    EXPECT_NE(at(first, 27 + 9994), role1);
    DecodedPng last = ReadPng(x.Folder() / "4.png");
    ASSERT_TRUE(last.ok);
    // On a page 30000 wide the right edge of the curves is column 29974, 26 pixels from the border
    // as on the window's canvas.
    EXPECT_EQ(at(last, 27 + 29947), role1);

    // The first and last times of the page, top left, in the text colour.
    const QRgb bg = CanvasRig::Rgb(TestStyle().Color[0]);
    for (DecodedPng* png : {&first, &last}) {
        // Counts whatever differs from the background instead of comparing glyphs, since their
        // shapes depend on the font.
        int ink = 0;
        for (int y = 4; y < 40; ++y)
            for (int col = 4; col < 150; ++col) {
                const unsigned char* p = png->at(col, y);
                ink += (qRgb(p[0], p[1], p[2]) & 0xFFFFFF) != bg;
            }
        EXPECT_GT(ink, 100);
    }
}

TEST(GraphExport, LiveGraphIsFrozenAndItsStateComesBackWhileTheExportRuns) {
    ExportRig x(100, /*hold=*/true);
    // 100 records are enough for an export, which needs at least 60, and fit on one page.
    x.Fill(100);
    GraphRedraw(x.r.g);
    const QImage before = x.r.g.Canvas.copy();
    const GraphStyle style = x.r.g.State.Style;
    const int changed = x.r.changed;

    // This returns although the export cannot get past its first message, which shows that the
    // pages are made on another thread.
    x.NewDay();
    ASSERT_TRUE(x.r.g.ExportRunning);
    // The thread now waits inside its first message; the main thread goes on.
    GraphAddPoint(x.r.g, CanvasRig::Role1(700), x.r.Now() + 1);
    GraphStyle other = style;
    // A black background would change most of the canvas, so a repaint that slipped through could
    // not go unnoticed.
    other.Color[0] = 0x000000;
    GraphSetStyle(x.r.g, other);
    GraphRedraw(x.r.g);
    x.r.bar.Drag(40);
    GraphOnScroll(x.r.g);
    EXPECT_EQ(x.r.changed, changed);
    EXPECT_EQ(x.r.g.Canvas, before);
    EXPECT_EQ(x.r.g.State.ScrollPos, 0);

    x.release.set_value();
    x.holdAtStart = false;
    GraphJoinExport(x.r.g);
    EXPECT_FALSE(x.r.g.ExportRunning);
    EXPECT_TRUE(x.r.g.History.empty());  // both samples of the export's time were dropped
    // The style set during the export is discarded: the one in force when the export began comes
    // back.
    EXPECT_EQ(x.r.g.State.Style.Color, style.Color);
    EXPECT_EQ(x.r.g.State.PageLen, 87);
    EXPECT_EQ(FilesIn(x.Folder()), std::set<std::string>{"1.png"});

    // Back to normal: the next sample is recorded.
    GraphAddPoint(x.r.g, CanvasRig::Role1(700), x.r.Now() + 2);
    EXPECT_EQ(x.r.g.History.size(), 1u);
}

TEST(GraphExport, FolderThatCannotBeMadeIsReportedAndTheDayStillEnds) {
    ExportRig x;
    // A plain file under the folder's name makes creating the folder fail.
    WriteFileBytes(x.dir / "График", "not a folder");
    x.Fill(100);
    x.NewDay();
    GraphJoinExport(x.r.g);
    // The start message is absent, so the folder has to be made before the export announces
    // itself.
    EXPECT_EQ(x.Logs(), (std::vector<LogEntry>{{"Не удалось создать папку для сохранения графика", 1}}));
    EXPECT_TRUE(x.r.g.History.empty());
    EXPECT_FALSE(x.r.g.ExportRunning);
}

TEST(GraphExport, ImageThatCannotBeMadeAbandonsTheRemainingPages) {
    ExportRig x;
    x.Fill(12000);
    x.r.g.Canvas = QImage();  // a canvas of no height: no page image can be made
    x.r.g.ExportHeight = 0;
    x.NewDay();
    GraphJoinExport(x.r.g);
    // Two pages were due, 3.png and 2.png, but there is one failure message: the first failure
    // ends the page loop. The closing message still comes and the history is still cleared.
    EXPECT_EQ(x.Logs(), (std::vector<LogEntry>{{kStarted, 0},
                                               {"Не удалось создать изображения для сохранения графика", 1},
                                               {kFinished, 0}}));
    EXPECT_TRUE(FilesIn(x.Folder()).empty());
    EXPECT_TRUE(x.r.g.History.empty());
    EXPECT_FALSE(x.r.g.ExportRunning);
}

TEST(GraphExport, PageThatCannotBeSavedIsReportedAndTheNextPagesFollow) {
    ExportRig x;
    // The export time is fixed, so the folder can be prepared before the export runs.
    fs::create_directories(x.Folder() / "3.png");  // a folder where the file should go
    x.Fill(12000);
    x.NewDay();
    GraphJoinExport(x.r.g);
    // Unlike an image that cannot be made, a failed save costs only its own page, and it is logged
    // with level 2 instead of 1.
    EXPECT_EQ(x.Logs(), (std::vector<LogEntry>{{kStarted, 0},
                                               {"Не удалось сохранить график в файле 3.png", 2},
                                               {"График успешно сохранен в файле 2.png", 0},
                                               {kFinished, 0}}));
    EXPECT_TRUE(ReadPng(x.Folder() / "2.png").ok);
    EXPECT_TRUE(x.r.g.History.empty());
}

TEST(GraphExport, ALinkPlantedUnderAPagesNameIsNotWrittenThroughAndIsToldTheNextPagesFollow) {
    ExportRig x;
    fs::create_directories(x.Folder());
    const fs::path outside = x.dir / "outside";
    fs::create_directories(outside);
    WriteFileBytes(outside / "victim", "precious");
    fs::create_symlink(outside / "victim", x.Folder() / "3.png");
    // fs::exists follows links and would report this name as free, so it covers a different case
    // from the link to an existing file above.
    fs::create_symlink(outside / "made-there.png", x.Folder() / "2.png");  // a link to no file yet
    x.Fill(12000);
    x.NewDay();
    GraphJoinExport(x.r.g);
    const char* refused = " оказался ссылкой на другой файл: программа не пишет через ссылки, запись отклонена";
    EXPECT_EQ(x.Logs(), (std::vector<LogEntry>{{kStarted, 0},
                                               {std::string("Файл 3.png") + refused, 1},
                                               {std::string("Файл 2.png") + refused, 1},
                                               {kFinished, 0}}));
    EXPECT_EQ(ReadFileBytes(outside / "victim"), "precious");
    // Writing through the second link would have created this file outside the export folder.
    EXPECT_FALSE(fs::exists(outside / "made-there.png"));
    // is_symlink looks at the link itself, not at its target, so a link replaced by a real image
    // would fail here.
    EXPECT_TRUE(fs::is_symlink(x.Folder() / "3.png")) << "the link is left as it was";
}

TEST(GraphExport, ShutDownDuringAnExportLeavesOnlyWholeFiles) {
    // At the window's full height, 30000 records make five pages of 30000 x 570 pixels, enough
    // work for the shutdown to arrive before the export is done.
    ExportRig x(CanvasRig::kH);
    x.Fill(30000);
    x.NewDay();
    GraphShutdown(x.r.g);
    EXPECT_FALSE(x.r.g.ExportRunning);
    EXPECT_TRUE(x.r.g.History.empty());
    // How many pages were finished depends on timing, so the number is not checked, only that each
    // file present decodes completely.
    for (const std::string& name : FilesIn(x.Folder())) EXPECT_TRUE(ReadPng(x.Folder() / name).ok) << name;
    // An interrupted export must not claim to have finished.
    for (const LogEntry& e : x.Logs()) EXPECT_NE(e.text, kFinished);
}
