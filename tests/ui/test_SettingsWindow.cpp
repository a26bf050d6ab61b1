// Settings window on the offscreen platform, opened from the main window's menu and popups:
// filling, reading back, OK / Apply / Cancel, the colour chooser and the graph.
#include <gtest/gtest.h>

#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <filesystem>
#include <functional>
#include <limits>

#include "core/Plant.h"
#include "core/Settings.h"
#include "graph/Graph.h"
#include "log/Log.h"
#include "support/SpinArrow.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "startup/Translations.h"
#include "ui/UiSetup.h"
#include "ui/Widgets.h"

namespace {

// Converts to UTF-8, the encoding the Russian literals here are compared in, so a failed
// comparison prints readable text.
std::string Str(const QString& s) { return s.toStdString(); }

// Gives each test its own temporary program folder, plant and main window. The window works on `p`
// and `p` points back at the window, so the two are linked in SetUp and unlinked in TearDown in a
// fixed order.
class SettingsWindowTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The checks of Qt's own Russian texts, such as
    // the title of the colour chooser, depend on it.
    static void SetUpTestSuite() { ASSERT_TRUE(InstallRussianTranslations(*qApp)); }
    void SetUp() override {
        // Sends the settings file into the temporary folder. Saved() and FileExists() look in the
        // same place, so a test that changes ProgramDir can no longer use them to see what was
        // written.
        p.ProgramDir = dir.path();
        w = std::make_unique<MainWindow>(p);
        // A plain pointer that owns nothing: `w` keeps the window, and TearDown must clear this
        // before `w` goes.
        p.display = w.get();
        p.report = &LogMessage;
        w->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // Cleared before the window is destroyed, so that the plant holds no dangling pointer
        // while or after that happens.
        p.display = nullptr;
        w.reset();
        // Objects released with deleteLater wait for an event loop, and none is running between
        // tests. Naming the event type delivers those deletions now, for every receiver, so
        // nothing leaks into the next test.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // "Настройки / Основные".
    SettingsWindow* OpenFromMenu() {
        // trigger() runs the connected slots before it returns, so the window can be asked for on
        // the next line without processing events.
        w->mainSettingsAction()->trigger();
        return w->settingsWindow();
    }
    // A popup's "Настройки" (the graph's or the log's).
    SettingsWindow* OpenFromPopup(QMenu* menu) {
        // Takes the settings entry by position, so it must stay the first action of both popups.
        // The popup itself is not shown for this.
        menu->actions()[0]->trigger();
        return w->settingsWindow();
    }
    // Closes the window through `act` and lets it go as the event loop would.
    void CloseWith(SettingsWindow* s, const std::function<void()>& act) {
        // `act` has to close the window by itself. Once the pending deletion is delivered, `s`
        // points to a destroyed object: callers must not use it again and have to take a new
        // pointer from the next opening.
        act();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(w->settingsWindow(), nullptr);
        EXPECT_TRUE(w->findChildren<SettingsWindow*>().isEmpty());
        (void)s;
    }
    // Reads the file back into a new Plant, so a value that reached `p.Settings` in memory but was
    // never written cannot pass for a saved one.
    SettingsRec Saved() const {
        Plant fresh;
        fresh.ProgramDir = dir.path();
        LoadSettings(fresh);
        return fresh.Settings;
    }
    bool FileExists() const { return std::filesystem::exists(dir / kSettingsFileName); }

    TempDir dir;
    Plant p;
    std::unique_ptr<MainWindow> w;
};

// Answers the colour chooser that the next action opens: `pick` an invalid colour cancels it.
// `title` receives its window title.
void AnswerColorChooser(QColor pick, QString* title = nullptr, QColor* initial = nullptr) {
    // Must be called before the action that opens the chooser: the click does not return until the
    // chooser is answered, so the answer has to be queued beforehand and runs inside the chooser's
    // own event loop. Everything is captured by copy because this function has returned by then;
    // `title` and `initial` must therefore point to variables that are still alive when the timer
    // fires.
    QTimer::singleShot(0, [=] {
        auto* dlg = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dlg) {
            ADD_FAILURE() << "no colour chooser";
            return;
        }
        if (title) *title = dlg->windowTitle();
        // Read before a new colour is set, so it reports what the chooser opened on and not the
        // answer given to it.
        if (initial) *initial = dlg->currentColor();
        // A default-constructed QColor is invalid, so AnswerColorChooser(QColor()) takes the
        // cancelling branch.
        if (pick.isValid()) {
            dlg->setCurrentColor(pick);
            dlg->accept();
        } else {
            dlg->reject();
        }
    });
}

// Answers every message box raised while it lives with `answer`, and keeps what each asked.
class BoxAnswerer {
public:
    struct Asked {
        QString title, text;
        bool noIsDefault;
    };
    // The connection captures `this`, which holds because the timer is a member and dies with the
    // object, ending the ticks. A tick that finds no visible message box does nothing and the next
    // one tries again.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            // Recorded before the click, which closes the box. The first half of the last
            // condition matters when the box has neither a default button nor a "No": both lookups
            // then give null, and comparing them alone would report "No" as the default.
            asked.push_back({box->windowTitle(), box->text(),
                             box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No)});
            // A box without the wanted button is rejected instead of being left open, which would
            // block the test for good.
            if (QAbstractButton* b = box->button(answer)) b->click();
            else box->reject();
        });
        timer_.start(5);
    }
    std::vector<Asked> asked;

private:
    QTimer timer_;
};

// Every setting of the window at a value different from its default.
SettingsRec Distinct() {
    SettingsRec s;
    s.Performance = 1234;
    s.TimeStable = 7;
    s.DelayMode = -12;
    s.TermoNextMode = 741;
    s.Col1_MinTermo = -37;
    s.MaxVolume_v0 = 55;
    s.MaxVolume = 1234567;
    s.Valve1_PWM = 37;
    s.Valve2_Stable = 9;
    s.Valve3_PWM = 63;
    s.Valve3_Termo = 1250;
    s.Hysteresis_Col3 = 12;
    s.Check_d6 = 0;
    s.Termo_d6 = 455;
    s.Hysteresis_d6 = 33;
    s.Col1_Auto = 1;
    s.CheckStopColumn = 1;
    s.InfoShow = 0;
    s.InfoFile = 1;
    s.WarnShow = 1;
    s.WarnFile = 0;
    s.ErrShow = 0;
    s.ErrFile = 1;
    s.AutoScroll = 0;
    s.CheckSavesSec = 0;
    s.CheckModify = 1;
    s.CheckMaxTermo = 0;
    s.CheckSensorErr = 0;
    s.SavesSec = 31;
    // 2000 and -550 sit exactly on limits of their spin boxes: the arrows go no higher than 2000
    // here and no lower than -550 for MaxTermo. Both must still load and store unchanged.
    s.Modify = 2000;
    s.MaxTermo = -550;
    // Every byte differs within the first eight colours, so swapped channels or items are noticed.
    // The last has its top byte set and is negative as a signed 32-bit number; the cast is needed
    // because the literal does not fit that type. It checks that the top byte survives the trip
    // through the colour list.
    s.Color = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112, 0x131415, 0x161718,
               static_cast<int32_t>(0xFF12E012u)};
    s.NewDay = 0;
    s.GraphAutoScroll = 0;
    return s;
}

// The settings this window edits, compared one by one (so a failure names the setting).
void ExpectWindowSettingsEqual(const SettingsRec& a, const SettingsRec& b) {
// Stringizes the member name into the failure message, which otherwise would show two bare values.
#define SC_EQ(m) EXPECT_EQ(a.m, b.m) << #m
    SC_EQ(Performance);
    SC_EQ(TimeStable);
    SC_EQ(DelayMode);
    SC_EQ(TermoNextMode);
    SC_EQ(Col1_MinTermo);
    SC_EQ(MaxVolume_v0);
    SC_EQ(MaxVolume);
    SC_EQ(Valve1_PWM);
    SC_EQ(Valve2_Stable);
    SC_EQ(Valve3_PWM);
    SC_EQ(Valve3_Termo);
    SC_EQ(Hysteresis_Col3);
    SC_EQ(Check_d6);
    SC_EQ(Termo_d6);
    SC_EQ(Hysteresis_d6);
    SC_EQ(Col1_Auto);
    SC_EQ(CheckStopColumn);
    SC_EQ(InfoShow);
    SC_EQ(InfoFile);
    SC_EQ(WarnShow);
    SC_EQ(WarnFile);
    SC_EQ(ErrShow);
    SC_EQ(ErrFile);
    SC_EQ(AutoScroll);
    SC_EQ(CheckSavesSec);
    SC_EQ(CheckModify);
    SC_EQ(CheckMaxTermo);
    SC_EQ(CheckSensorErr);
    SC_EQ(SavesSec);
    SC_EQ(Modify);
    SC_EQ(MaxTermo);
    SC_EQ(Color);
    SC_EQ(NewDay);
    SC_EQ(GraphAutoScroll);
#undef SC_EQ
}

}  // namespace

TEST_F(SettingsWindowTest, WindowIsAFixedOwnedDialogCentredOnTheMainWindowWithThreePages) {
    SettingsWindow* s = OpenFromMenu();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(Str(s->windowTitle()), "Основные настройки программы");
    EXPECT_EQ(s->size(), QSize(kSettingsWidth, kSettingsHeight));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    EXPECT_EQ(s->minimumSize(), s->maximumSize());
    EXPECT_EQ(s->parentWidget(), w.get());
    EXPECT_FALSE(s->isModal()) << "the main window and its popups stay usable";
    const Qt::WindowFlags flags = s->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(s->geometry().center(), w->geometry().center());
    EXPECT_EQ(s->font(), SettingFormFont());
    // Whatever font that is, no text is cut short in the fixed layout.
    for (QLabel* l : s->findChildren<QLabel*>()) {
        if (l->text().isEmpty()) continue;
        // sizeHint is the width the text needs in the current font. The layout has fixed
        // rectangles, so a longer text or a wider font would be clipped silently without this
        // check.
        EXPECT_LE(l->sizeHint().width(), l->width()) << Str(l->text());
    }
    for (QCheckBox* c : s->findChildren<QCheckBox*>()) EXPECT_LE(c->sizeHint().width(), c->width()) << Str(c->text());

    SettingForm& f = s->form();
    EXPECT_EQ(f.tabs->geometry(), QRect(4, 4, 432, 392));
    ASSERT_EQ(f.tabs->count(), 3);
    EXPECT_EQ(Str(f.tabs->tabText(0)), "Установка");
    EXPECT_EQ(Str(f.tabs->tabText(1)), "Лог");
    EXPECT_EQ(Str(f.tabs->tabText(2)), "График");
    EXPECT_EQ(f.tabs->currentIndex(), PageSetup);
    EXPECT_EQ(f.ok->geometry(), QRect(168, 404, 80, 24));
    EXPECT_EQ(f.cancel->geometry(), QRect(260, 404, 80, 24));
    EXPECT_EQ(f.apply->geometry(), QRect(352, 404, 80, 24));
    EXPECT_EQ(Str(f.ok->text()), "ОК");
    EXPECT_EQ(Str(f.cancel->text()), "Отмена");
    EXPECT_EQ(Str(f.apply->text()), "Применить");

    // Controls sit on their own page, placed relative to it.
    struct Placed {
        // One sampled control: the page that must be its parent, its rectangle relative to that
        // page and, for check boxes, the label. Rows for other kinds of control leave `text` null.
        QWidget* control;
        int page;
        QRect geometry;
        const char* text;
    };
    const Placed placed[] = {
        {f.field[FieldPerformance], PageSetup, {312, 10, 64, 20}, nullptr},
        {f.spin[SpinHysteresis_d6], PageSetup, {312, 262, 64, 20}, nullptr},
        {f.spin[SpinValve3_PWM], PageSetup, {116, 230, 48, 20}, nullptr},
        {f.check[CheckCheckStopColumn], PageSetup, {8, 346, 384, 16}, "Подтверждать остановку колонок и пропуск режимов"},
        {f.field[FieldSavesSec], PageLog, {220, 114, 64, 20}, nullptr},
        {f.check[CheckLogAutoScroll], PageLog, {8, 222, 208, 16}, "Автопрокрутка лога в окне"},
        {f.colorList, PageGraph, {12, 38, 172, 24}, nullptr},
        {f.swatch, PageGraph, {200, 30, 40, 40}, nullptr},
        {f.check[CheckGraphAutoScroll], PageGraph, {8, 110, 208, 16}, "Автопрокрутка графика"},
    };
    for (const Placed& c : placed) {
        // Packs the position into one number to identify the row in a failure: a control at (312,
        // 10) is reported as 312010.
        SCOPED_TRACE(c.geometry.x() * 1000 + c.geometry.y());
        EXPECT_EQ(c.control->parentWidget(), f.page[static_cast<size_t>(c.page)]);
        EXPECT_EQ(c.control->geometry(), c.geometry);
        if (c.text) {
            // The cast relies on the table: a text may be given only in rows whose control is a
            // check box.
            EXPECT_EQ(Str(static_cast<QCheckBox*>(c.control)->text()), c.text);
        }
    }
    // Tips as they stand (two blanks before 'клапан1').
    EXPECT_EQ(Str(f.field[FieldTimeStable]->toolTip()),
              "Время стабилизации в минутах после перехода порога 'датчик3' (д. Колонна), до начала работы  "
              "'клапан1' (Г. Фракция)");
    EXPECT_EQ(Str(f.spin[SpinValve1_PWM]->toolTip()), "ШИМ клапана 1 (г. фракция)");
    EXPECT_EQ(Str(f.check[CheckCol1_Auto]->toolTip()),
              "Приостановка работы колонки 1 после смены режима, начиная с режима 'Клапан 1'");
    EXPECT_TRUE(f.field[FieldPerformance]->toolTip().isEmpty());
    EXPECT_FALSE(f.colorList->isEditable());
    ASSERT_EQ(f.colorList->count(), kColorCount);
    EXPECT_EQ(Str(f.colorList->itemText(0)), "Фоновый цвет");
    EXPECT_EQ(Str(f.colorList->itemText(8)), "Датчик 6");
    // StrongFocus lets the swatch take the focus by Tab as well as by click, which opening the
    // chooser from the keyboard depends on.
    EXPECT_EQ(f.swatch->focusPolicy(), Qt::StrongFocus);

    // At most one: a second opening brings the same window to the front.
    EXPECT_EQ(OpenFromMenu(), s);
    // Comparing pointers alone would miss a second window that was created but not returned, so
    // the children are counted as well.
    EXPECT_EQ(w->findChildren<SettingsWindow*>().size(), 1);
}

TEST(SettingsWindowFont, TheSystemDefaultWhenItFitsOtherwiseAnEightPointDialogFont) {
    // The application font is shared by all tests in the process, so it is put back at the end.
    // The only check that can leave the test early comes before the font is first changed; keep it
    // so, or a failure would carry a foreign font into later tests.
    const QFont saved = QApplication::font();
    const QString tahoma = LoadDisplayFont();
    ASSERT_EQ(tahoma, QStringLiteral("Tahoma")) << "fonts-wine brings it";
    QApplication::setFont(QFont(tahoma, 8));
    EXPECT_EQ(SettingFormFont(), QApplication::font()) << "a default that fits is kept";
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    EXPECT_EQ(SettingFormFont(), QFont(tahoma, 8)) << "one that cuts texts short is not";
    QApplication::setFont(saved);
}

TEST_F(SettingsWindowTest, FillingShowsEverySettingAndOkStoresEveryEditAndSavesTheFile) {
    // Set before opening, because the controls are filled from the plant's settings when the
    // window is created.
    p.Settings = Distinct();
    // Its negative DelayMode is asked about; the operator keeps it.
    BoxAnswerer keep(QMessageBox::Yes);
    SettingsWindow* s = OpenFromMenu();
    SettingForm& f = s->form();
    EXPECT_EQ(Str(f.field[FieldPerformance]->text()), "1234");
    EXPECT_EQ(Str(f.field[FieldDelayMode]->text()), "-12");
    EXPECT_EQ(Str(f.field[FieldMaxVolume]->text()), "1234567");
    EXPECT_EQ(Str(f.field[FieldSavesSec]->text()), "31");
    // Spin values are stored as whole numbers. Temperatures appear with one decimal, 741 as "74.1"
    // and 2000 as "200.0", while a duty such as 37 appears as it is.
    EXPECT_EQ(Str(f.spin[SpinTermoNextMode]->ShownText()), "74.1");
    EXPECT_EQ(Str(f.spin[SpinCol1_MinTermo]->ShownText()), "-3.7");
    EXPECT_EQ(Str(f.spin[SpinModify]->ShownText()), "200.0");
    EXPECT_EQ(Str(f.spin[SpinValve1_PWM]->ShownText()), "37");
    EXPECT_FALSE(f.check[CheckCheck_d6]->isChecked());
    EXPECT_TRUE(f.check[CheckCheckStopColumn]->isChecked());
    EXPECT_FALSE(f.check[CheckLogAutoScroll]->isChecked());
    EXPECT_EQ(f.colorList->currentIndex(), 0);
    EXPECT_EQ(f.swatch->Color(), QColor(0x03, 0x02, 0x01)) << "red is the lowest byte";
    // The swatch shows only the three colour bytes, so the full 32-bit value is checked in the
    // item data, where the top byte must still be present.
    EXPECT_EQ(f.colorList->itemData(8).toInt(), static_cast<int>(0xFF12E012u));

    // Untouched, OK keeps every value, whatever its width and sign.
    QTest::mouseClick(f.apply, Qt::LeftButton);
    ExpectWindowSettingsEqual(p.Settings, Distinct());
    ExpectWindowSettingsEqual(Saved(), Distinct());

    // Every kind of control edited, then OK.
    f.field[FieldPerformance]->setText(QStringLiteral("900"));
    f.field[FieldMaxVolume_v0]->setText(QStringLiteral("0"));
    // One arrow click moves the stored number by one unit, so 741 becomes 742 (74.2 on screen)
    // and, on the next line, the duty goes from 63 to 62.
    ClickSpinArrow(f.spin[SpinTermoNextMode], true);
    ClickSpinArrow(f.spin[SpinValve3_PWM], false);
    f.check[CheckInfoShow]->click();
    f.check[CheckNewDay]->click();
    // The item data of the list holds the pending colours until OK or Apply, so writing there
    // stands for a choice made in the colour chooser.
    f.colorList->setItemData(4, 0x00FF00);
    QTest::mouseClick(f.ok, Qt::LeftButton);
    // Starts from the full set and changes just the seven edited settings, so the comparison also
    // proves that OK left the others alone.
    SettingsRec want = Distinct();
    want.Performance = 900;
    want.MaxVolume_v0 = 0;
    want.TermoNextMode = 742;
    want.Valve3_PWM = 62;
    want.InfoShow = 1;
    want.NewDay = 1;
    want.Color[4] = 0x00FF00;
    ExpectWindowSettingsEqual(p.Settings, want);
    ExpectWindowSettingsEqual(Saved(), want);
    // Hidden at once but destroyed later: `s` may still be read here because its deferred deletion
    // is delivered on the next line. CloseWith would already have destroyed it.
    EXPECT_FALSE(s->isVisible());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w->settingsWindow(), nullptr);
}

TEST_F(SettingsWindowTest, CancelEscapeAndTheCloseBoxDropEveryEditColoursIncluded) {
    // Filled with non-default values, so that a cancel that reset the settings to their defaults
    // would be caught as well as one that stored the edits.
    p.Settings = Distinct();
    const SettingsRec before = p.Settings;
    // The three ways out that must behave alike. Each closes the window by itself and leaves the
    // deletion to CloseWith.
    struct Way {
        const char* name;
        std::function<void(SettingsWindow*)> close;
    };
    const Way ways[] = {
        {"Отмена", [](SettingsWindow* s) { QTest::mouseClick(s->form().cancel, Qt::LeftButton); }},
        {"Escape", [](SettingsWindow* s) { QTest::keyClick(s, Qt::Key_Escape); }},
        {"close box", [](SettingsWindow* s) { s->close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        SettingsWindow* s = OpenFromMenu();
        SettingForm& f = s->form();
        f.field[FieldPerformance]->setText(QStringLiteral("5"));
        f.field[FieldDelayMode]->setText(QStringLiteral("77"));
        ClickSpinArrow(f.spin[SpinHysteresis_Col3], true);
        f.check[CheckCheckStopColumn]->click();
        f.check[CheckGraphAutoScroll]->click();
        f.tabs->setCurrentIndex(PageGraph);
        // Queued before the click, which blocks until the chooser is answered. The ASSERT that
        // follows makes sure the colour edit really happened; otherwise the later check that it
        // was dropped would prove nothing.
        AnswerColorChooser(QColor(10, 20, 30));
        QTest::mouseClick(f.swatch, Qt::LeftButton);
        ASSERT_EQ(f.swatch->Color(), QColor(10, 20, 30));
        CloseWith(s, [&] { way.close(s); });
        ExpectWindowSettingsEqual(p.Settings, before);
        // The temporary folder starts without a settings file, so its absence shows that neither
        // opening, editing nor closing wrote one.
        EXPECT_FALSE(FileExists()) << "nothing saved";

        // A new opening is a new window showing the old values, on the first page.
        SettingsWindow* again = OpenFromMenu();
        ASSERT_NE(again, nullptr);
        SettingForm& g = again->form();
        EXPECT_EQ(g.tabs->currentIndex(), PageSetup);
        EXPECT_EQ(Str(g.field[FieldPerformance]->text()), "1234");
        EXPECT_EQ(Str(g.field[FieldDelayMode]->text()), "-12");
        // The stored 12 is shown as "1.2"; had the arrow click survived the closing it would read
        // "1.3".
        EXPECT_EQ(Str(g.spin[SpinHysteresis_Col3]->ShownText()), "1.2");
        EXPECT_TRUE(g.check[CheckCheckStopColumn]->isChecked());
        EXPECT_EQ(g.swatch->Color(), QColor(0x03, 0x02, 0x01));
        // Closed so that the next way starts from a new window and not from this one brought to
        // the front.
        CloseWith(again, [&] { again->reject(); });
    }
}

TEST_F(SettingsWindowTest, ApplyTwiceWritesTheFileTwiceAndTheWindowStays) {
    SettingsWindow* s = OpenFromMenu();
    SettingForm& f = s->form();
    f.field[FieldPerformance]->setText(QStringLiteral("1500"));
    QTest::mouseClick(f.apply, Qt::LeftButton);
    ASSERT_TRUE(FileExists());
    EXPECT_EQ(Saved().Performance, 1500);
    // Both Apply clicks store the same value, so without removing the file the second write could
    // not be told from the first.
    std::filesystem::remove(dir / kSettingsFileName);
    QTest::mouseClick(f.apply, Qt::LeftButton);
    ASSERT_TRUE(FileExists()) << "the second Apply writes the file again";
    EXPECT_EQ(Saved().Performance, 1500);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(w->settingsWindow(), s);
}

TEST(SettingsLeadingInteger, ReadsTheLeadingIntegerLikeTheSettingsFile) {
    // Blanks and tabs are skipped, one sign may follow, and digits must come directly after it:
    // "12-3" gives 12, "- 5" gives 0. Numbers outside 32 bits stop at the nearest limit instead of
    // wrapping, so 2147483648, one above the maximum, reads as 2147483647. Text without a leading
    // number gives 0.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"", 0}, {"15 x", 15}, {"abc", 0}, {"-3", -3}, {"+42", 42}, {" \t 8", 8}, {"12-3", 12}, {"-", 0}, {"- 5", 0}, {"007", 7}, {"2147483647", std::numeric_limits<int32_t>::max()}, {"2147483648", std::numeric_limits<int32_t>::max()}, {"-2147483648", std::numeric_limits<int32_t>::min()}, {"-99999999999999999999999", std::numeric_limits<int32_t>::min()}, {"\n5", 0},  // only blanks and tabs are skipped
    };
    for (const auto& c : cases) EXPECT_EQ(LeadingInteger(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

TEST_F(SettingsWindowTest, FieldsReadBackByTheLeadingIntegerRuleAndTheirKindsOfInput) {
    // `typed` and `shown` differ where the field refuses keys; `stored` is what Apply then makes
    // of the shown text. The pointer to member lets one loop check a different setting in each
    // row.
    struct Case {
        SettingField field;
        const char* typed;  // typed key by key into the emptied field
        const char* shown;  // what the field then holds
        int32_t stored;
        int32_t SettingsRec::*setting;
    };
    // The rows cover three kinds of field. Free text accepts anything and leaves the sorting out
    // to the read-back, digits-only fields drop other keys ("1a2-3 " becomes "123"), and MaxVolume
    // stops after seven characters. Eleven nines fit into SavesSec as text but are stored as the
    // largest 32-bit number.
    const Case cases[] = {
        {FieldPerformance, "", "", 0, &SettingsRec::Performance},
        {FieldDelayMode, "15 x", "15 x", 15, &SettingsRec::DelayMode},
        {FieldDelayMode, "abc", "abc", 0, &SettingsRec::DelayMode},
        {FieldDelayMode, "-3", "-3", -3, &SettingsRec::DelayMode},
        {FieldDelayMode, "  +20s", "  +20s", 20, &SettingsRec::DelayMode},
        {FieldTimeStable, "1a2-3 ", "123", 123, &SettingsRec::TimeStable},           // digits only
        {FieldMaxVolume, "123456789", "1234567", 1234567, &SettingsRec::MaxVolume},  // at most 7
        {FieldMaxVolume_v0, "123456789", "123456789", 123456789, &SettingsRec::MaxVolume_v0},
        {FieldSavesSec, "99999999999", "99999999999", std::numeric_limits<int32_t>::max(), &SettingsRec::SavesSec},
    };
    SettingsWindow* s = OpenFromMenu();
    SettingForm& f = s->form();
    // A value the controller cannot work with is asked about: the operator keeps it here.
    BoxAnswerer keep(QMessageBox::Yes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QLineEdit* e = f.field[c.field];
        // The field's parent is its page. That page has to be in front, or the field would be
        // hidden and could not take the focus.
        f.tabs->setCurrentWidget(e->parentWidget());
        // The SavesSec field is enabled only while this box is ticked, and a disabled field takes
        // no keys.
        f.check[CheckCheckSavesSec]->setChecked(true);
        e->clear();
        e->setFocus();
        // Sent key by key, because the filters and the length limit on typing are what is being
        // tested; setting the text in one go would not exercise them the same way.
        QTest::keyClicks(e, QString::fromUtf8(c.typed));
        EXPECT_EQ(Str(e->text()), c.shown);
        QTest::mouseClick(f.apply, Qt::LeftButton);
        EXPECT_EQ(p.Settings.*c.setting, c.stored);
    }
    // A MaxVolume from the file longer than the limit is shown whole and kept.
    CloseWith(s, [&] { s->reject(); });
    // Nine digits against the seven that can be typed. The limit concerns typing, so a value that
    // is already in force must be neither cut to 1234567 on display nor changed by an untouched
    // OK.
    p.Settings.MaxVolume = 123456789;
    s = OpenFromMenu();
    EXPECT_EQ(Str(s->form().field[FieldMaxVolume]->text()), "123456789");
    QTest::mouseClick(s->form().ok, Qt::LeftButton);
    EXPECT_EQ(p.Settings.MaxVolume, 123456789);
}

TEST_F(SettingsWindowTest, AValueTheControllerCannotWorkWithIsAskedAboutNamingTheFieldAndNoKeepsTheWindow) {
    // `named` is a fragment to look for within the question, and `stored` is the value that takes
    // effect once the operator insists. An empty or non-numeric text counts as 0.
    struct Case {
        SettingField field;
        const char* typed;
        const char* named;  // the start of the line that names it
        int32_t SettingsRec::*setting;
        int32_t stored;  // on "Да"
    };
    const Case cases[] = {
        {FieldPerformance, "", "«Производительность установки»: 0 мл/час — объём", &SettingsRec::Performance, 0},
        {FieldTimeStable, "0", "«Время стабилизации до начала работы»: 0 минут", &SettingsRec::TimeStable, 0},
        {FieldDelayMode, "abc", "«Задержка изменения режимов»: 0 секунд", &SettingsRec::DelayMode, 0},
        {FieldDelayMode, "-5", "«Задержка изменения режимов»: -5 секунд", &SettingsRec::DelayMode, -5},
        {FieldValve2_Stable, "", "«Время стабилизации клапана 2»: 0 минут", &SettingsRec::Valve2_Stable, 0},
    };
    for (const Case& c : cases) {
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(std::string(c.named) + (ok ? " on OK" : " on Apply"));
            // The previous round ended with a "Yes", which saved the file. Removing it lets the
            // check after "No" tell that nothing was written.
            std::filesystem::remove(dir / kSettingsFileName);
            const SettingsRec before = p.Settings;
            SettingsWindow* s = OpenFromMenu();
            SettingForm& f = s->form();
            f.tabs->setCurrentIndex(PageLog);  // the field is on another page
            f.field[c.field]->setText(QString::fromUtf8(c.typed));
            // A second, perfectly workable edit. After "No" it must not have been stored either,
            // and after "Yes" it must be: the window's values go in together or not at all.
            f.field[FieldMaxVolume]->setText(QStringLiteral("4321"));
            {
                // The block ends this answerer's life before the one that says "Yes" is created;
                // while both existed either could answer the next box.
                BoxAnswerer back(QMessageBox::No);
                QTest::mouseClick(ok ? f.ok : f.apply, Qt::LeftButton);
                ASSERT_EQ(back.asked.size(), 1u);
                EXPECT_EQ(Str(back.asked[0].title), "Основные настройки программы");
                EXPECT_NE(back.asked[0].text.indexOf(QString::fromUtf8(c.named)), -1) << Str(back.asked[0].text);
                EXPECT_TRUE(back.asked[0].noIsDefault);
            }
            EXPECT_TRUE(s->isVisible()) << "the window stays open";
            EXPECT_EQ(w->settingsWindow(), s);
            ExpectWindowSettingsEqual(p.Settings, before);
            EXPECT_FALSE(FileExists()) << "nothing saved";
            // The test moved to the log page before clicking, so finding the setup page in front
            // shows that the window went back to the field in question by itself.
            EXPECT_EQ(f.tabs->currentIndex(), PageSetup);
            EXPECT_EQ(s->focusWidget(), f.field[c.field]) << "back to the field";

            BoxAnswerer keep(QMessageBox::Yes);
            QTest::mouseClick(ok ? f.ok : f.apply, Qt::LeftButton);
            EXPECT_EQ(keep.asked.size(), 1u);
            EXPECT_EQ(p.Settings.*c.setting, c.stored);
            EXPECT_EQ(p.Settings.MaxVolume, 4321);
            EXPECT_EQ(Saved().*c.setting, c.stored);
            // OK has closed the window already, whereas after Apply it is still open and would be
            // reused, edits and all, by the next round.
            if (!ok) CloseWith(s, [&] { s->reject(); });
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Workable values again for the next case.
            p.Settings = SettingsRec{};
        }
    }
    // Workable values ask nothing.
    SettingsWindow* s = OpenFromMenu();
    s->form().field[FieldPerformance]->setText(QStringLiteral("1"));
    s->form().field[FieldDelayMode]->setText(QStringLiteral("1"));
    // Answers "No" on purpose: if a question did appear, the window would stay open and CloseWith
    // would fail too. The value 1, the smallest positive one, is used for both fields above.
    BoxAnswerer none(QMessageBox::No);
    CloseWith(s, [&] { QTest::mouseClick(s->form().ok, Qt::LeftButton); });
    EXPECT_TRUE(none.asked.empty());
    EXPECT_EQ(p.Settings.Performance, 1);
}

TEST(SettingsUnworkableValues, EveryFieldOfNoUseToTheControllerIsNamedInOneQuestion) {
    SettingsRec s;
    EXPECT_TRUE(UnworkableValues(s).empty()) << "the defaults work";
    s.Performance = -10;
    s.Valve2_Stable = 0;
    const std::vector<UnworkableValue> found = UnworkableValues(s);
    // Stops here if the count is wrong, since the lines below index both entries. They also fix
    // the order: Performance comes before Valve2_Stable.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].field, FieldPerformance);
    EXPECT_TRUE(found[0].text.startsWith(QStringLiteral("«Производительность установки»: -10 мл/час")));
    EXPECT_EQ(found[1].field, FieldValve2_Stable);
}

TEST_F(SettingsWindowTest, SpinsStepOneUnitWithinTheirRangesAndKeepAValueInForceOutsideIt) {
    // Each starting value lies on or near a limit, so that the first click on most of these spins
    // tests the stop and the next one the way back.
    p.Settings.Modify = 2000;
    p.Settings.Hysteresis_d6 = 0;
    p.Settings.Valve1_PWM = 100;
    p.Settings.MaxTermo = -550;
    p.Settings.TermoNextMode = 740;
    SettingsWindow* s = OpenFromMenu();
    SettingForm& f = s->form();

    struct Step {
        SettingSpin spin;
        int page;
        bool up;
        int value;
        const char* text;
    };
    // The rows build on one another and must stay in this order: Modify starts at 2000, an upward
    // click leaves it there, and the downward click then gives 1999, shown as "199.9".
    const Step steps[] = {
        {SpinModify, PageLog, true, 2000, "200.0"},  // stops at 2000
        {SpinModify, PageLog, false, 1999, "199.9"},
        {SpinHysteresis_d6, PageSetup, false, 0, "0.0"},  // stops at 0
        {SpinHysteresis_d6, PageSetup, true, 1, "0.1"},
        {SpinValve1_PWM, PageSetup, true, 100, "100"},
        {SpinValve1_PWM, PageSetup, false, 99, "99"},
        {SpinMaxTermo, PageLog, false, -550, "-55.0"},
        {SpinTermoNextMode, PageSetup, true, 741, "74.1"},
        {SpinTermoNextMode, PageSetup, false, 740, "74.0"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.text));
        // The spin must be on the page in front to receive the mouse click.
        f.tabs->setCurrentIndex(st.page);
        SettingSpinBox* b = f.spin[st.spin];
        ClickSpinArrow(b, st.up);
        EXPECT_EQ(b->value(), st.value);
        EXPECT_EQ(Str(b->ShownText()), st.text);
        // Qt's spin boxes select their text after a step; here the value must stay unhighlighted.
        EXPECT_TRUE(b->findChild<QLineEdit*>()->selectedText().isEmpty());
    }
    // The text cannot be typed into, and the wheel moves nothing.
    SettingSpinBox* b = f.spin[SpinTermoNextMode];
    f.tabs->setCurrentIndex(PageSetup);
    EXPECT_TRUE(b->findChild<QLineEdit*>()->isReadOnly());
    // An angle of 120 is one notch of an ordinary wheel. On a plain spin box it would step the
    // value, so an unchanged 740 shows that the wheel is ignored.
    QWheelEvent wheel(QPointF(10, 10), b->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(b, &wheel);
    EXPECT_EQ(b->value(), 740);
    CloseWith(s, [&] { s->reject(); });

    // Values from the file beyond a range (the Modify of 70000 read as 4464) are shown as they
    // are in force and kept by an OK that does not touch them; an arrow brings them in range.
    // A duty beyond 100 is in force as 100 (the controller holds it there): shown and stored so.
    p.Settings.Modify = 4464;
    p.Settings.Valve3_PWM = 200;
    p.Settings.Valve1_PWM = 255;
    p.Settings.Termo_d6 = -1000;
    s = OpenFromMenu();
    SettingForm& g = s->form();
    EXPECT_EQ(Str(g.spin[SpinModify]->ShownText()), "446.4");
    EXPECT_EQ(Str(g.spin[SpinValve3_PWM]->ShownText()), "100");
    EXPECT_EQ(Str(g.spin[SpinValve1_PWM]->ShownText()), "100");
    EXPECT_EQ(Str(g.spin[SpinTermo_d6]->ShownText()), "-100.0");
    // Applying without touching anything separates two rules. Modify at 4464 and Termo_d6 at -1000
    // are out of range and stay as they are, whereas duties of 200 and 255 were loaded as 100 and
    // are now stored as 100.
    QTest::mouseClick(g.apply, Qt::LeftButton);
    EXPECT_EQ(p.Settings.Modify, 4464);
    EXPECT_EQ(p.Settings.Valve3_PWM, 100);
    EXPECT_EQ(p.Settings.Valve1_PWM, 100);
    EXPECT_EQ(Saved().Valve3_PWM, 100);
    EXPECT_EQ(p.Settings.Termo_d6, -1000);
    g.tabs->setCurrentIndex(PageLog);
    ClickSpinArrow(g.spin[SpinModify], true);
    EXPECT_EQ(g.spin[SpinModify]->value(), 4464) << "up leads further out: not offered";
    // From outside the range one click goes straight to the nearest limit, so 4464 becomes 2000
    // and not 4463. In the same way an upward click takes -1000 to -550 below.
    ClickSpinArrow(g.spin[SpinModify], false);
    EXPECT_EQ(g.spin[SpinModify]->value(), 2000);
    ClickSpinArrow(g.spin[SpinModify], true);
    EXPECT_EQ(g.spin[SpinModify]->value(), 2000);
    g.tabs->setCurrentIndex(PageSetup);
    ClickSpinArrow(g.spin[SpinTermo_d6], true);
    EXPECT_EQ(g.spin[SpinTermo_d6]->value(), -550);
    QTest::mouseClick(g.ok, Qt::LeftButton);
    EXPECT_EQ(p.Settings.Modify, 2000);
    EXPECT_EQ(p.Settings.Termo_d6, -550);
    EXPECT_EQ(p.Settings.Valve3_PWM, 100);
}

TEST_F(SettingsWindowTest, DependentControlsFollowTheirCheckBoxAndAreStillReadBack) {
    SettingsWindow* s = OpenFromMenu();
    SettingForm& f = s->form();
    // Links a check box with the controls it enables and with the setting it stores. One box may
    // govern several controls, as the sensor-6 one does.
    struct Dep {
        SettingCheck check;
        int page;
        std::vector<QWidget*> controls;
        uint8_t SettingsRec::*setting;
    };
    const Dep deps[] = {
        {CheckCheck_d6, PageSetup, {f.spin[SpinTermo_d6], f.spin[SpinHysteresis_d6]}, &SettingsRec::Check_d6},
        {CheckCheckSavesSec, PageLog, {f.field[FieldSavesSec]}, &SettingsRec::CheckSavesSec},
        {CheckCheckModify, PageLog, {f.spin[SpinModify]}, &SettingsRec::CheckModify},
        {CheckCheckMaxTermo, PageLog, {f.spin[SpinMaxTermo]}, &SettingsRec::CheckMaxTermo},
    };
    for (const Dep& d : deps) {
        SCOPED_TRACE(d.check);
        f.tabs->setCurrentIndex(d.page);
        QCheckBox* box = f.check[d.check];
        ASSERT_TRUE(box->isChecked()) << "ticked by default";
        for (QWidget* c : d.controls) EXPECT_TRUE(c->isEnabled());
        // Clicked near the left edge, on the tick itself. The widget is wider than its label, and
        // a click in the middle, QTest's default, could land outside the part that reacts.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        ASSERT_FALSE(box->isChecked());
        for (QWidget* c : d.controls) EXPECT_FALSE(c->isEnabled());
        EXPECT_EQ(p.Settings.*d.setting, 1) << "changes only on OK or Apply";
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        for (QWidget* c : d.controls) EXPECT_TRUE(c->isEnabled());
        // The third click leaves the box unticked, which the checks after OK and the window opened
        // after them rely on.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    // Disabled, the sensor-6 spins are still read back.
    f.tabs->setCurrentIndex(PageSetup);
    // Load sets the value directly, since the arrows of a disabled spin take no clicks. The two
    // numbers prove that reading back ignores the enabled state: were disabled controls skipped,
    // the old settings would remain.
    f.spin[SpinTermo_d6]->Load(612);
    f.spin[SpinHysteresis_d6]->Load(44);
    QTest::mouseClick(f.ok, Qt::LeftButton);
    EXPECT_EQ(p.Settings.Check_d6, 0);
    EXPECT_EQ(p.Settings.CheckSavesSec, 0);
    EXPECT_EQ(p.Settings.CheckModify, 0);
    EXPECT_EQ(p.Settings.CheckMaxTermo, 0);
    EXPECT_EQ(p.Settings.Termo_d6, 612);
    EXPECT_EQ(p.Settings.Hysteresis_d6, 44);
    EXPECT_EQ(Saved().Termo_d6, 612);

    // A window filled with the boxes unticked starts with its controls disabled.
    s = OpenFromMenu();
    EXPECT_FALSE(s->form().spin[SpinTermo_d6]->isEnabled());
    EXPECT_FALSE(s->form().field[FieldSavesSec]->isEnabled());
    EXPECT_FALSE(s->form().spin[SpinModify]->isEnabled());
    EXPECT_FALSE(s->form().spin[SpinMaxTermo]->isEnabled());
    // The counterpart: this spin depends on no check box and has to stay enabled whatever the
    // others do.
    EXPECT_TRUE(s->form().spin[SpinHysteresis_Col3]->isEnabled());
}

TEST_F(SettingsWindowTest, MenuAndPopupsOpenTheirPagesAndSwitchAnOpenWindowWithoutRefillingIt) {
    // New windows: the menu shows the first page, each popup its own.
    struct Opening {
        // Stored as functions so that each window is opened inside the loop, after the previous
        // one is gone; opened while building the table, all three rows would share a single
        // window.
        std::function<SettingsWindow*()> open;
        int page;
    };
    const Opening openings[] = {
        {[this] { return OpenFromMenu(); }, PageSetup},
        {[this] { return OpenFromPopup(w->logMenu()); }, PageLog},
        {[this] { return OpenFromPopup(w->graphMenu()); }, PageGraph},
    };
    for (const Opening& o : openings) {
        SettingsWindow* s = o.open();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->form().tabs->currentIndex(), o.page);
        CloseWith(s, [&] { s->reject(); });
    }

    // An open window with an edit in progress: the popups switch it, the menu keeps its page.
    SettingsWindow* s = OpenFromMenu();
    s->form().field[FieldPerformance]->setText(QStringLiteral("777"));
    // The main window is made active first; otherwise the settings window might simply have stayed
    // in front, and the check that the popup raises it would prove nothing.
    w->activateWindow();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), w.get());
    EXPECT_EQ(OpenFromPopup(w->graphMenu()), s);
    EXPECT_EQ(s->form().tabs->currentIndex(), PageGraph);
    EXPECT_TRUE(QTest::qWaitForWindowActive(s, 1000)) << "brought to the front";
    EXPECT_EQ(OpenFromPopup(w->logMenu()), s);
    EXPECT_EQ(s->form().tabs->currentIndex(), PageLog);
    EXPECT_EQ(OpenFromMenu(), s);
    // Still the log page: on an open window the menu raises it but does not return to the setup
    // page, unlike the popups, which switch.
    EXPECT_EQ(s->form().tabs->currentIndex(), PageLog);
    EXPECT_EQ(Str(s->form().field[FieldPerformance]->text()), "777") << "not refilled";
    // The edit to 777 is pending in the field, while the plant keeps its default of 1000.
    EXPECT_EQ(p.Settings.Performance, 1000);
    EXPECT_EQ(w->findChildren<SettingsWindow*>().size(), 1);

    // A minimised window comes back.
    s->showMinimized();
    EXPECT_EQ(OpenFromMenu(), s);
    EXPECT_FALSE(s->windowState() & Qt::WindowMinimized);
}

TEST_F(SettingsWindowTest, PopupAutoScrollTogglesReachAnOpenWindowAndOkKeepsThem) {
    // `target` is the widget that receives the context-menu event. For the log it is the viewport,
    // because a Qt scroll area gets its mouse and menu events there.
    struct Case {
        QMenu* menu;
        QWidget* target;
        SettingCheck check;
        uint8_t SettingsRec::*setting;
    };
    const Case cases[] = {
        {w->graphMenu(), w->form().graph, CheckGraphAutoScroll, &SettingsRec::GraphAutoScroll},
        {w->logMenu(), w->form().log->viewport(), CheckLogAutoScroll, &SettingsRec::AutoScroll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        SettingsWindow* s = OpenFromMenu();
        ASSERT_TRUE(s->form().check[c.check]->isChecked());
        // Built once per row and sent twice: first to open the popup before its toggle is
        // triggered, then after the second OK to open it again so that its check mark can be read.
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), c.target->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(c.target, &ev);
        c.menu->actions()[2]->trigger();  // "Автопрокрутка": off
        c.menu->hide();
        EXPECT_EQ(p.Settings.*c.setting, 0);
        EXPECT_FALSE(s->form().check[c.check]->isChecked());
        // If the toggle had not reached the open window, its box would still be ticked and this OK
        // would write 1 back over the operator's choice.
        QTest::mouseClick(s->form().ok, Qt::LeftButton);
        EXPECT_EQ(p.Settings.*c.setting, 0) << "OK keeps the toggle";
        EXPECT_EQ(Saved().*c.setting, 0);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The other way: ticked here, the popup's check mark shows it after OK.
        s = OpenFromMenu();
        s->form().check[c.check]->setChecked(true);
        QTest::mouseClick(s->form().ok, Qt::LeftButton);
        QApplication::sendEvent(c.target, &ev);
        EXPECT_TRUE(c.menu->actions()[2]->isChecked());
        c.menu->hide();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SettingsWindowTest, TheSwatchShowsTheColourItselfAndTheFocusAsARingAroundIt) {
    // Colours are stored with red in the lowest byte, so 0x4080C0 must appear as red C0, green 80,
    // blue 40. White and black would reveal any tint that the focus puts over the colour.
    const struct {
        int32_t color;
        QColor shown;
    } cases[] = {
        {0xFFFFFF, QColor(255, 255, 255)},  // white stays white, also with the focus
        {0x000000, QColor(0, 0, 0)},
        {0x4080C0, QColor(0xC0, 0x80, 0x40)},
    };
    SettingsWindow* s = OpenFromMenu();
    SettingForm& f = s->form();
    f.tabs->setCurrentIndex(PageGraph);
    QApplication::setActiveWindow(s);
    ASSERT_TRUE(QTest::qWaitForWindowActive(s));
    // Taken from the Active group, which applies while the window is active; the wait above makes
    // sure of that before any pixel is compared.
    const QColor highlight = f.swatch->palette().color(QPalette::Active, QPalette::Highlight);
    for (const auto& c : cases) {
        f.colorList->setItemData(0, static_cast<int>(c.color));
        // Changing the item data does not by itself count as a new selection, so the swatch is
        // told to show the selected item, here the first, again.
        ShowSelectedColor(f);
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(Str(c.shown.name()) + (focused ? " with the focus" : " without it"));
            if (focused) f.swatch->setFocus(Qt::TabFocusReason);
            else f.colorList->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(f.swatch->hasFocus(), focused);
            // The picture is in device pixels while the rectangles are in logical ones, so each
            // point is multiplied by the ratio before it is looked up.
            const QImage img = f.swatch->grab().toImage();
            const qreal dpr = img.devicePixelRatio();
            const QRect area = f.swatch->ColorArea();
            // Two opposite corners are checked besides the centre, so a focus ring that creeps
            // into the coloured area is noticed.
            for (const QPoint at : {area.center(), area.topLeft(), area.bottomRight()})
                EXPECT_EQ(img.pixelColor(at * dpr), c.shown) << at.x() << "," << at.y();
            const QPoint ring = f.swatch->contentsRect().topLeft() + QPoint(1, area.center().y() - 2);
            // Works in both directions: the pixel between the border and the colour must have the
            // highlight colour with the focus and must not have it without.
            EXPECT_EQ(img.pixelColor(ring * dpr) == highlight, focused) << "the ring shows the focus";
        }
    }
}

TEST_F(SettingsWindowTest, ColourChooserInRussianPaintsTheSwatchAndCancelKeepsTheColour) {
    // Low byte first, this is red 00, green 80, blue 40. The three differ, so a chooser opened
    // with swapped channels would fail the check on `initial`.
    p.Settings.Color[5] = 0x408000;
    SettingsWindow* s = OpenFromPopup(w->graphMenu());
    SettingForm& f = s->form();
    f.colorList->setCurrentIndex(5);
    EXPECT_EQ(f.swatch->Color(), QColor(0x00, 0x80, 0x40));

    QString title;
    QColor initial;
    AnswerColorChooser(QColor(0x11, 0x22, 0x33), &title, &initial);
    QTest::mouseClick(f.swatch, Qt::LeftButton);
    EXPECT_EQ(Str(title), "Выбор цвета") << "Qt's own Russian texts";
    EXPECT_EQ(initial, QColor(0x00, 0x80, 0x40)) << "opens on the selected item's colour";
    EXPECT_EQ(f.swatch->Color(), QColor(0x11, 0x22, 0x33));
    // The chosen 11, 22, 33 is packed with red lowest, which gives 0x332211. The list holds it at
    // once, the plant only after OK or Apply.
    EXPECT_EQ(f.colorList->itemData(5).toInt(), 0x332211);
    EXPECT_EQ(p.Settings.Color[5], 0x408000) << "only on OK or Apply";

    // The Space key on the swatch opens it too; cancelling changes nothing.
    f.swatch->setFocus();
    AnswerColorChooser(QColor());
    QTest::keyClick(f.swatch, Qt::Key_Space);
    EXPECT_EQ(f.swatch->Color(), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(f.colorList->itemData(5).toInt(), 0x332211);

    // Another item shows its own colour; back again, the chosen one.
    f.colorList->setCurrentIndex(0);
    EXPECT_EQ(f.swatch->Color(), QColor(Qt::white));
    f.colorList->setCurrentIndex(5);
    EXPECT_EQ(f.swatch->Color(), QColor(0x11, 0x22, 0x33));
}

TEST_F(SettingsWindowTest, OkWithNewColoursRedrawsTheLiveGraphInThemAndSavesThem) {
    GraphModule g;
    ASSERT_TRUE(w->InitGraph(g, GraphParams{}));
    w->HandGraphStyle();
    GraphRedraw(g);
    // A reference to the graph's own canvas and not a copy, so the pixel checks further down see
    // each redraw without fetching the image again.
    const QImage& img = GraphCanvasImage(g);
    // Column 2 lies left of the plot's frame, which starts at column 26, so this pixel shows plain
    // background.
    ASSERT_EQ(img.pixelColor(2, img.height() / 2), QColor(Qt::white));

    SettingsWindow* s = OpenFromPopup(w->graphMenu());
    SettingForm& f = s->form();
    AnswerColorChooser(QColor(0x20, 0x30, 0x40));  // background
    QTest::mouseClick(f.swatch, Qt::LeftButton);
    // The first colour stays in the list while another item is edited; OK then has to store both.
    f.colorList->setCurrentIndex(1);  // frame and grid
    AnswerColorChooser(QColor(0xC0, 0x10, 0x10));
    QTest::mouseClick(f.swatch, Qt::LeftButton);
    EXPECT_EQ(img.pixelColor(2, img.height() / 2), QColor(Qt::white)) << "not before OK";

    QTest::mouseClick(f.ok, Qt::LeftButton);
    // Checks that the new colour reached the graph's style, not just the settings: red 20, green
    // 30, blue 40 become 0x403020.
    EXPECT_EQ(g.State.Style.Color[0], 0x403020);
    EXPECT_EQ(img.pixelColor(2, img.height() / 2), QColor(0x20, 0x30, 0x40)) << "redrawn in the new background";
    // The plot's two-pixel frame: left edge at x = 27 - 1.
    EXPECT_EQ(img.pixelColor(26, img.height() / 2), QColor(0xC0, 0x10, 0x10));
    const SettingsRec saved = Saved();
    EXPECT_EQ(saved.Color[0], 0x403020);
    EXPECT_EQ(saved.Color[1], 0x1010C0);
    // `g` is local and is destroyed before TearDown destroys the main window, so the window has to
    // let go of it here.
    w->DetachGraph();
}

TEST_F(SettingsWindowTest, OkKeepsAThresholdChangedMeanwhileInTheMainWindowAndBothAgree) {
    p.Settings.d3_Limit = 800;
    // Brings the main window's threshold spins up to date with the 800 just set; the arrow click
    // must start from there to arrive at 801.
    w->ShowThresholds();
    SettingsWindow* s = OpenFromMenu();
    // The operator turns column 1's threshold in the main window while the window is open.
    TenthsSpinBox* thr = w->form().threshold[Thr_d3];
    ClickSpinArrow(thr, true);
    ASSERT_EQ(p.Settings.d3_Limit, 801);
    s->form().field[FieldPerformance]->setText(QStringLiteral("2000"));
    QTest::mouseClick(s->form().ok, Qt::LeftButton);
    // OK may write only the settings this window edits. Had it stored a whole record copied when
    // it was opened, the threshold would be back at 800.
    EXPECT_EQ(p.Settings.d3_Limit, 801);
    EXPECT_EQ(thr->value(), 801);
    EXPECT_EQ(Str(thr->ShownText()), "80.1");
    const SettingsRec saved = Saved();
    EXPECT_EQ(saved.d3_Limit, 801);
    EXPECT_EQ(saved.Performance, 2000);
}

TEST_F(SettingsWindowTest, AFailedSaveStillClosesOnOkAndKeepsTheNewValues) {
    // Changed after the main window was built, so just the saving is affected. Saved() still looks
    // in the original folder and is of no use in this test.
    p.ProgramDir = dir / "missing";  // a folder that is not there: the file cannot be created
    SettingsWindow* s = OpenFromMenu();
    s->form().field[FieldPerformance]->setText(QStringLiteral("1111"));
    CloseWith(s, [&] { QTest::mouseClick(s->form().ok, Qt::LeftButton); });
    EXPECT_EQ(p.Settings.Performance, 1111);
    bool warned = false;
    const QAbstractItemModel* lines = w->form().log->model();
    for (int i = 0; i < lines->rowCount(); ++i)
        warned |= lines->index(i, 0).data().toString().endsWith(QStringLiteral("Не удалось сохранить настройки в файле"));
    EXPECT_TRUE(warned);
}

// Each page as the operator sees it, in this build folder: settings_<page>.png.
TEST_F(SettingsWindowTest, Screenshots) {
    SettingsWindow* s = OpenFromMenu();
    for (int page = 0; page < kPageCount; ++page) {
        s->form().tabs->setCurrentIndex(page);
        // Lets the page switch and its layout finish before the picture is taken.
        QApplication::processEvents();
        const QImage img = s->grab().toImage();
        EXPECT_EQ(img.size(), QSize(kSettingsWidth, kSettingsHeight) * img.devicePixelRatio());
        // QStringLiteral needs one literal, so SC_TEST_OUTPUT_DIR must be defined as a quoted
        // string that the compiler can join to the file name. Pages are numbered from 0.
        const QString path = QStringLiteral(SC_TEST_OUTPUT_DIR "/settings_%1.png").arg(page);
        EXPECT_TRUE(img.save(path)) << Str(path);
    }
}
