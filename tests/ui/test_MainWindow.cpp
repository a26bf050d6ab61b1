// Main window on the offscreen platform: frame, display operations and the operator's commands.
#include <gtest/gtest.h>

#include "ui/MainWindow.h"

#include <QApplication>

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <functional>

#include "control/logic.h"
#include "core/Plant.h"
#include "core/Settings.h"
#include "graph/Graph.h"
#include "graph/GraphExport.h"
#include "support/SpinArrow.h"
#include "support/TempDir.h"
#include "startup/Translations.h"
#include "ui/UiSetup.h"
#include "ui/Widgets.h"
#include "ui/WinFunct.h"

namespace {

// Drives a real MainWindow over a bare Plant: tests set values in the Plant or call display
// operations, send mouse, key and menu events, then read the widgets and the Plant back. The two
// are tied through p.display for the length of a test. Paints and modal boxes need the event loop,
// so helpers either run it or queue an action for it beforehand. SaveCountdown tells who made a
// change: it stays at 100 for the program's own writes and drops to 0 for an operator's.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        w = std::make_unique<MainWindow>(p);
        p.display = w.get();
        f = &w->form();
        w->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // Cleared before the window goes, so that the Plant is not left pointing at a deleted
        // display.
        p.display = nullptr;
        w.reset();
    }
    std::string Str(const QString& s) { return s.toStdString(); }
    // Column 1 buttons' enabled states: start, pause, stop, skip.
    std::array<bool, 4> Col1Buttons() {
        return {f->button[BtnCol1Start]->isEnabled(), f->button[BtnCol1Pause]->isEnabled(),
                f->button[BtnCol1Stop]->isEnabled(), f->button[BtnCol1Skip]->isEnabled()};
    }
    SensorParam& AddSensor(uint8_t role, uint8_t family = kFamilyDS18B20) {
        SensorParam s;
        s.SN.Type = family;
        // Numbers sensors 1, 2, 3 by position, so that those added in one test differ in serial
        // number.
        s.SN.Number[0] = static_cast<uint8_t>(p.ProgVar.Sensors.Sensor.size() + 1);
        s.Use = role;
        p.ProgVar.Sensors.Sensor.push_back(s);
        // The reference points into the vector, and a later AddSensor may move the elements:
        // finish with one sensor before adding the next.
        return p.ProgVar.Sensors.Sensor.back();
    }

    Plant p;
    // Declared after p because it holds on to the Plant; members are destroyed in reverse order.
    std::unique_ptr<MainWindow> w;
    // Belongs to the window; usable between SetUp and TearDown.
    MainForm* f = nullptr;
};

// Counts the paint events each lamp gets: a redraw as the operator would see it. The window
// coalesces updates until the event loop runs, so Redraws() lets it run first.
class LampPaints : public QObject {
public:
    // Filters the lamps that exist now; the form must outlive this object, whose destructor goes
    // back to the same labels.
    explicit LampPaints(const MainForm& f) : f_(f) {
        for (QLabel* lamp : f_.lamp) lamp->installEventFilter(this);
    }
    ~LampPaints() override {
        for (QLabel* lamp : f_.lamp) lamp->removeEventFilter(this);
    }
    // The counts run from construction and are not reset by reading, so tests compare two
    // readings.
    std::array<int, kLampCount> Redraws() {
        QApplication::processEvents();
        return paints_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            for (size_t i = 0; i < f_.lamp.size(); ++i)
                if (f_.lamp[i] == watched) ++paints_[i];
        }
        // Returning false lets the lamp go on to paint; the filter just watches.
        return false;
    }

private:
    const MainForm& f_;
    std::array<int, kLampCount> paints_{};
};

// Answers the next modal message box by calling `act` on it (from inside its event loop).
void AnswerNextBox(std::function<void(QMessageBox*)> act) {
    // Must be called before the box opens: the zero timer fires in the first event loop to run,
    // which is the box's own. If that is some other loop, no modal box is found and the test fails
    // here.
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no message box";
            return;
        }
        act(box);
    });
}

// What the settings file in `dir` holds.
SettingsRec SavedSettings(const TempDir& dir) {
    // Loads into a new Plant, so that what comes back owes nothing to the values in the Plant
    // under test. With no file in the folder yet, the result is whatever LoadSettings leaves in a
    // new Plant.
    Plant fresh;
    fresh.ProgramDir = dir.path();
    LoadSettings(fresh);
    return fresh.Settings;
}

}  // namespace

TEST_F(MainWindowTest, FrameHasTitleFixedSizeAtOriginAndSettingsMenu) {
    EXPECT_EQ(Str(w->windowTitle()), kProductTitle);
    EXPECT_EQ(w->centralWidget()->size(), QSize(kContentWidth, kContentHeight));
    // Inner size: the controls below a 20-px menu bar, whatever height its font would give it.
    EXPECT_EQ(w->menuBar()->height(), 20);
    // The height is the 20 px menu bar plus 664 px of controls.
    EXPECT_EQ(w->size(), QSize(1004, 684));
    EXPECT_EQ(w->centralWidget()->geometry(), QRect(0, 20, 1004, 664));
    // Equal minimum and maximum sizes are what keeps the operator from resizing the window.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_EQ(w->pos(), QPoint(0, 0));

    const auto menus = w->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(Str(menus[0]->text()), "Настройки");
    const auto items = menus[0]->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(Str(items[0]->text()), "Основные");
    EXPECT_EQ(Str(items[1]->text()), "Датчики");

    // The menu items do not open dialogs themselves as seen from here: they emit signals, so the
    // spies must be in place before trigger().
    QSignalSpy settings(w.get(), &MainWindow::settingsRequested);
    QSignalSpy sensors(w.get(), &MainWindow::sensorsRequested);
    items[0]->trigger();
    items[1]->trigger();
    ASSERT_EQ(settings.count(), 1);
    EXPECT_EQ(settings[0][0].toInt(), MainWindow::KeepTab);
    EXPECT_EQ(sensors.count(), 1);
}

TEST_F(MainWindowTest, ControlsHaveTheirFontsColoursAndTips) {
    // Asks the loader for the family name, so the test holds for whatever family the display font
    // turns out to have.
    const QString display = LoadDisplayFont();
    EXPECT_EQ(f->temp[RoleColumn]->font().family(), display);
    EXPECT_TRUE(f->temp[RoleColumn]->font().bold());
    EXPECT_EQ(f->temp[RoleColumn]->font().pointSize(), 16);
    EXPECT_TRUE(f->temp[RoleColumn]->isReadOnly());
    EXPECT_EQ(f->temp[RoleColumn]->palette().color(QPalette::Text), QColor(0, 128, 192));
    EXPECT_EQ(f->button[BtnCol1Start]->font().family(), display);
    EXPECT_NE(f->col1Status->font(), f->temp[RoleColumn]->font());  // system default font
    EXPECT_EQ(Str(f->pwm->text()), "100");
    EXPECT_EQ(Str(f->pwm->toolTip()), "Процент открытого состояния текущего клапана");
    EXPECT_EQ(Str(f->volume1->toolTip()), "Объём в литрах, который прошёл через клапан 'Г. Фракция'");
    EXPECT_EQ(Str(f->volume2->toolTip()), "Объём в литрах, который прошёл через клапан 'Спирт'");
    EXPECT_EQ(f->graph->geometry(), QRect(516, 0, 488, 570));
    // The fixture attaches no graph, so there is nothing to scroll yet; a range appears with the
    // first points beyond a page.
    EXPECT_EQ(f->graphScroll->maximum(), 0);
    EXPECT_EQ(f->graphScroll->pageStep(), 0);
    EXPECT_EQ(f->log->geometry(), QRect(516, 590, 488, 74));
    // The column is 30 px narrower than the list, which leaves a strip on the right that belongs
    // to no row.
    EXPECT_EQ(f->log->ColumnWidth(), 458);
    EXPECT_EQ(f->log->findChild<QHeaderView*>(), nullptr) << "no column header";
    for (QPushButton* v : f->valve) {
        EXPECT_TRUE(v->isCheckable());
        EXPECT_EQ(Str(v->text()), "Закр.");
    }
}

// The values from -9 to -1 are the delicate ones: -9 / 10 is 0 in integer arithmetic and loses the
// sign, yet the text must read -0.9. Zero itself must carry no sign.
TEST(FormatTenths, InsertsThePointBeforeTheLastDigit) {
    const struct {
        int value;
        const char* text;
    } cases[] = {
        {-550, "-55.0"},
        {-10, "-1.0"},
        {-9, "-0.9"},
        {-5, "-0.5"},
        {0, "0.0"},
        {5, "0.5"},
        {9, "0.9"},
        {10, "1.0"},
        {125, "12.5"},
        {1250, "125.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTenths(c.value), c.text) << c.value;
}

TEST_F(MainWindowTest, FormatTenthsWritesTheTextAndOnRequestTheValue) {
    TenthsSpinBox* box = f->threshold[Thr_d1];
    FormatTenths(box, 125, true);
    EXPECT_EQ(box->value(), 125);
    EXPECT_EQ(Str(box->ShownText()), "12.5");
    // With false the text is written alone: the box now shows -0.5 over a value of 125, a mismatch
    // that the rest of the test tries to make it resolve the wrong way.
    FormatTenths(box, -5, false);
    EXPECT_EQ(box->value(), 125);
    EXPECT_EQ(Str(box->ShownText()), "-0.5");
    EXPECT_EQ(p.SaveCountdown, 100) << "writing a value is not an operator's change";

    // Nor later: the box must not take the written text for typing when it loses the focus
    // or is hidden (shut-down hides the window).
    const int16_t before = p.Settings.d1_Limit;
    box->setFocus();
    // Losing the focus is when a spin box normally reads its text back into the value, which would
    // turn 125 into -5.
    f->log->setFocus();
    w->hide();
    EXPECT_EQ(box->value(), 125);
    EXPECT_EQ(p.Settings.d1_Limit, before);
    EXPECT_EQ(p.SaveCountdown, 100);
}

TEST_F(MainWindowTest, SetLampIgnoresBadArgumentsAndRedrawsOnlyOnChange) {
    LampPaints paints(*f);
    // Taken after the first paints have been delivered, so that the window's own showing is not
    // counted.
    const int before = paints.Redraws()[3];
    w->SetLamp(3, LampOn);
    paints.Redraws();  // a second redraw must not hide in the same paint as the first
    w->SetLamp(3, LampOn);
    // Two equal calls with a paint delivered in between add one redraw: the second found the state
    // unchanged.
    EXPECT_EQ(paints.Redraws()[3], before + 1);
    EXPECT_EQ(f->lampState[3], LampOn);
    w->SetLamp(3, LampAlarm);
    EXPECT_EQ(paints.Redraws()[3], before + 2);

    const auto redraws = paints.Redraws();
    const auto states = f->lampState;
    // Indexes 9 and -1 lie just outside the lamps, and 5 and 1 just outside the accepted states. A
    // bad call must leave both the picture and the stored state alone.
    w->SetLamp(9, LampOn);
    w->SetLamp(-1, LampOn);
    w->SetLamp(3, 5);
    w->SetLamp(3, 1);
    EXPECT_EQ(paints.Redraws(), redraws);
    EXPECT_EQ(f->lampState, states);
}

TEST_F(MainWindowTest, FirstSetLampAlwaysDraws) {
    LampPaints paints(*f);
    // State 0 means that nothing has been drawn. It differs from LampOff, so even switching a new
    // lamp off counts as a change and gives it a picture.
    EXPECT_EQ(f->lampState[1], 0);
    EXPECT_TRUE(f->lamp[1]->pixmap().isNull());
    const int before = paints.Redraws()[1];
    w->SetLamp(1, LampOff);
    EXPECT_EQ(paints.Redraws()[1], before + 1);
    EXPECT_EQ(f->lamp[1]->pixmap().size(), QSize(24, 24));
}

TEST_F(MainWindowTest, RectificationButtonStates) {
    struct Case {
        uint8_t state;
        bool thr;
        // In the order of Col1Buttons: start, pause, stop, skip.
        std::array<bool, 4> buttons;
        bool valves;
    };
    // A block bit disables the four buttons and hides the valves whatever else is set, as the
    // CmdBlock | CmdStart row shows.
    const Case cases[] = {
        {CmdStop, true, {true, false, false, false}, true},
        {CmdStart, false, {false, true, true, true}, false},
        {CmdPause, true, {true, false, true, true}, true},
        {CmdBlock | CmdStart, false, {false, false, false, false}, false},
        {CmdBlock, false, {false, false, false, false}, false},
    };
    for (const Case& c : cases) {
        // Filled again for each case, because the start case empties them and the next case could
        // not tell otherwise.
        w->SetText(DisplayText::Volume1, "1.000");
        w->SetText(DisplayText::Volume2, "2.000");
        w->UpdateColumnButtons(ColRectification, c.state);
        SCOPED_TRACE(c.state);
        EXPECT_EQ(f->threshold[Thr_d3]->isEnabled(), c.thr);
        EXPECT_EQ(Col1Buttons(), c.buttons);
        // isVisible() also needs the window itself to be shown, which SetUp has done.
        for (QPushButton* v : f->valve) EXPECT_EQ(v->isVisible(), c.valves);
        EXPECT_TRUE(f->threshold[Thr_d1]->isEnabled());
        EXPECT_TRUE(f->threshold[Thr_d2]->isEnabled());
        // Compared for equality, so a blocked start does not count as running and keeps the
        // volumes.
        const bool running = c.state == CmdStart;
        EXPECT_EQ(w->Text(DisplayText::Volume1).empty(), running);
        EXPECT_EQ(w->Text(DisplayText::Volume2).empty(), running);
    }
}

TEST_F(MainWindowTest, SkippedModeReleasesValvesButKeepsButtons) {
    ::UpdateColumnButtons(p, ColRectification, CmdPause);
    // Opens a valve by hand during the pause, so that the skip below has something to release.
    QTest::mouseClick(f->valve[1], Qt::LeftButton);
    w->SetText(DisplayText::PWM, "55");
    ASSERT_EQ(f->lampState[4], LampOn);
    // Valve index 1 is stored as the mask value 2 and shown on lamp 4, that is, 3 plus the index.
    ASSERT_EQ(p.ProgVar.Logic.Col1.ControlValves, 2);
    // Kept for comparison: a skip must leave the buttons as the pause had set them.
    const auto buttons = Col1Buttons();

    ::UpdateColumnButtons(p, ColRectification, CmdSkip);
    // The free function takes the Plant, so the skip is checked on both sides: the mask there and
    // the valve buttons, lamps and PWM text in the window.
    EXPECT_EQ(p.ProgVar.Logic.Col1.ControlValves, 0);
    for (QPushButton* v : f->valve) {
        EXPECT_FALSE(v->isChecked());
        EXPECT_EQ(Str(v->text()), "Закр.");
        EXPECT_TRUE(v->isVisible());
    }
    for (int lamp = 3; lamp <= 5; ++lamp) EXPECT_EQ(f->lampState[lamp], LampOff);
    EXPECT_EQ(w->Text(DisplayText::PWM), "");
    EXPECT_EQ(Col1Buttons(), buttons);
    EXPECT_TRUE(f->threshold[Thr_d3]->isEnabled());
}

TEST_F(MainWindowTest, DistillationAndMashButtonStates) {
    struct Case {
        int column;
        uint8_t state;
        bool thr, start, stop;
    };
    // The two columns differ when blocked: distillation locks its threshold too, while mash leaves
    // both of its limits open and disables just the buttons. The mash block follows a start, so
    // the limits are seen to be enabled again, not merely left so.
    const Case cases[] = {
        {ColDistillation, CmdStop, true, true, false},
        {ColDistillation, CmdStart, false, false, true},
        {ColDistillation, CmdBlock | CmdStop, false, false, false},
        {ColMash, CmdStop, true, true, false},
        {ColMash, CmdStart, false, false, true},
        {ColMash, CmdBlock, true, false, false},
    };
    for (const Case& c : cases) {
        w->UpdateColumnButtons(c.column, c.state);
        SCOPED_TRACE(testing::Message() << c.column << "/" << int(c.state));
        if (c.column == ColDistillation) {
            EXPECT_EQ(f->threshold[Thr_d4]->isEnabled(), c.thr);
            EXPECT_EQ(f->button[BtnCol2Start]->isEnabled(), c.start);
            EXPECT_EQ(f->button[BtnCol2Stop]->isEnabled(), c.stop);
        } else {
            EXPECT_EQ(f->threshold[Thr_d5Max]->isEnabled(), c.thr);
            EXPECT_EQ(f->threshold[Thr_d5Min]->isEnabled(), c.thr);
            EXPECT_EQ(f->button[BtnCol3Start]->isEnabled(), c.start);
            EXPECT_EQ(f->button[BtnCol3Stop]->isEnabled(), c.stop);
        }
    }
    // States a column does not know change nothing.
    w->UpdateColumnButtons(ColDistillation, CmdStart);
    // Pause and skip come on top of a start; if either were taken for a stop, the two buttons
    // would swap.
    w->UpdateColumnButtons(ColDistillation, CmdPause);
    w->UpdateColumnButtons(ColDistillation, CmdSkip);
    EXPECT_FALSE(f->button[BtnCol2Start]->isEnabled());
    EXPECT_TRUE(f->button[BtnCol2Stop]->isEnabled());
}

TEST_F(MainWindowTest, TemperatureTexts) {
    // Port 0 outranks the sensors: the one added next has a valid reading of 78.4, yet all six
    // fields say there is no data.
    p.ProgVar.Sensors.PortID = 0;
    AddSensor(RoleSafety1).Termo = 784;
    p.ProgVar.Sensors.Sensor.back().UpdateCount = 4;
    w->ShowTemperatures();
    for (int role = 1; role <= 6; ++role) EXPECT_EQ(Str(f->temp[role]->text()), "Нет данных") << role;

    p.ProgVar.Sensors.PortID = 3;
    AddSensor(RoleSafety2, 0x01).UpdateCount = 4;  // not a temperature sensor: does not count
    SensorParam& err = AddSensor(RoleColumn);
    // The error flag must win although the temperature flag is set and updates have arrived.
    err.Flag = SensorError | SensorTermo;
    err.UpdateCount = 3;
    AddSensor(RoleStillPot).Termo = -5;
    p.ProgVar.Sensors.Sensor.back().UpdateCount = 1;
    SensorParam& stale = AddSensor(RoleMash);
    stale.Termo = 250;
    stale.UpdateCount = 0;
    // Planted by hand to differ from the 25.0 that the stale sensor holds, so either an overwrite
    // or a blanking would show.
    f->temp[RoleMash]->setText(QStringLiteral("78.4 °C"));
    w->ShowTemperatures();
    EXPECT_EQ(Str(f->temp[RoleSafety1]->text()), "78.4 °C");
    EXPECT_EQ(Str(f->temp[RoleSafety2]->text()), "Не выбран");
    EXPECT_EQ(Str(f->temp[RoleColumn]->text()), "Ошибка");
    EXPECT_EQ(Str(f->temp[RoleStillPot]->text()), "-0.5 °C");
    EXPECT_EQ(Str(f->temp[RoleMash]->text()), "78.4 °C") << "a stale reading keeps the last text";
    EXPECT_EQ(Str(f->temp[RoleSensor6]->text()), "Не выбран");
}

TEST_F(MainWindowTest, ShowThresholdsFillsValuesAndTextsWithoutSaving) {
    // Six different values, in the order of the threshold indexes used in the loop, so that two
    // swapped boxes would be noticed. They include both ends of the range, -550 and 1250.
    p.Settings.d1_Limit = 905;
    p.Settings.d2_Limit = -550;
    p.Settings.d3_Limit = 781;
    p.Settings.d4_Limit = 5;
    p.Settings.d5_LimitMax = 1250;
    p.Settings.d5_LimitMin = 0;
    w->ShowThresholds();
    const char* texts[] = {"90.5", "-55.0", "78.1", "0.5", "125.0", "0.0"};
    for (int i = 0; i < kThresholdCount; ++i) {
        EXPECT_EQ(f->threshold[i]->value(), ThresholdSetting(p.Settings, i));
        EXPECT_EQ(Str(f->threshold[i]->ShownText()), texts[i]);
    }
    // Setting the values from code must not look like an operator's change, or showing the
    // settings would cause them to be saved.
    EXPECT_EQ(p.SaveCountdown, 100);
}

TEST_F(MainWindowTest, ThresholdArrowStoresTheSettingAndSchedulesTheSave) {
    p.Settings.d3_Limit = 800;
    w->ShowThresholds();
    TenthsSpinBox* box = f->threshold[Thr_d3];
    // One click is one tenth: 800 becomes 801, and the two clicks down later give 799.
    ClickSpinArrow(box, true);
    EXPECT_EQ(p.Settings.d3_Limit, 801);
    EXPECT_EQ(Str(box->ShownText()), "80.1");
    // Zero starts the wait for the deferred save, which DeferredSaveStep counts on from.
    EXPECT_EQ(p.SaveCountdown, 0);
    ClickSpinArrow(box, false);
    ClickSpinArrow(box, false);
    EXPECT_EQ(p.Settings.d3_Limit, 799);
    EXPECT_EQ(Str(box->ShownText()), "79.9");
}

TEST_F(MainWindowTest, AThresholdFromOutsideTheRangeShowsTheValueInForce) {
    // The file may hold what the spin box's range does not: the box shows what the controllers
    // use, and its arrows lead only back towards the range.
    struct Case {
        int16_t loaded;
        const char* shown;
        bool up;             // the arrow clicked
        int16_t afterArrow;  // the setting then
    };
    // The range is -550 to 1250. From 2000 an up click does nothing and a down click takes one
    // step to 1999, without jumping to the limit; 1251 steps down onto the limit itself. Below the
    // range it is the other way round: -700 goes up to -699.
    const Case cases[] = {
        {2000, "200.0", true, 2000},
        {2000, "200.0", false, 1999},
        {1251, "125.1", false, 1250},
        {-700, "-70.0", false, -700},
        {-700, "-70.0", true, -699},
        {1250, "125.0", true, 1250},
    };
    TenthsSpinBox* box = f->threshold[Thr_d4];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        SCOPED_TRACE(c.up ? "up" : "down");
        p.Settings.d4_Limit = c.loaded;
        // Put back for each case, since an arrow click in the one before may have set it to 0.
        p.SaveCountdown = 100;
        w->ShowThresholds();
        // Showing the window again redraws the box's text from its value.
        w->hide();
        w->show();
        QApplication::processEvents();
        // A value clamped on loading would read 1250 here for 2000, and the operator would see a
        // limit that the controllers do not use.
        EXPECT_EQ(box->value(), c.loaded);
        EXPECT_EQ(Str(box->ShownText()), c.shown);
        EXPECT_EQ(p.SaveCountdown, 100);
        ClickSpinArrow(box, c.up);
        EXPECT_EQ(p.Settings.d4_Limit, c.afterArrow);
        EXPECT_EQ(Str(box->ShownText()), FormatTenths(c.afterArrow));
    }
}

TEST_F(MainWindowTest, OnlyTheArrowsChangeAThresholdAndTheirValueIsNotShownAsBeingEdited) {
    TenthsSpinBox* box = f->threshold[Thr_d1];
    p.Settings.d1_Limit = 900;
    w->ShowThresholds();
    // Every item of the box's right-button menu, tried in turn.
    QStringList offered;
    // Opens the menu anew for each item, because triggering one closes it. The pass whose index
    // lies beyond the last item triggers nothing, leaves tried false and ends the loop.
    for (int item = 0;; ++item) {
        bool tried = false;
        // Queued before the event is sent: the menu runs its own loop inside sendEvent, and this
        // fires there. The captured locals are still alive for the same reason.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            QList<QAction*> actions;
            // Separators and disabled actions could not be chosen by an operator, so they are not
            // tried.
            for (QAction* a : menu->actions())
                if (!a->isSeparator() && a->isEnabled()) actions.push_back(a);
            // The names are gathered on the first pass alone; they serve the failure message and
            // show that a menu did open.
            if (item == 0)
                for (QAction* a : actions) offered.push_back(a->text());
            if (item < actions.size()) {
                tried = true;
                actions[item]->trigger();
            }
            // Closing it lets sendEvent return; without this the test would sit in the menu's
            // loop.
            menu->close();
        });
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(box, &menuEvent);
        if (!tried) break;
    }
    EXPECT_FALSE(offered.isEmpty()) << "the text's own menu is still there";
    EXPECT_EQ(p.Settings.d1_Limit, 900) << Str(offered.join(", "));
    EXPECT_EQ(p.SaveCountdown, 100);

    for (bool up : {true, false}) {
        ClickSpinArrow(box, up);
        // A stock spin box selects its text after a step, which would look like a field open for
        // typing.
        EXPECT_FALSE(box->findChild<QLineEdit*>()->hasSelectedText()) << (up ? "up" : "down");
    }
    // One step up and one down cancel out at 900, so the countdown below is the proof that the
    // arrows did act.
    EXPECT_EQ(p.Settings.d1_Limit, 900);
    EXPECT_EQ(p.SaveCountdown, 0);
}

TEST_F(MainWindowTest, EachTemperatureFieldTellsItsWholeTextAsATip) {
    // Laid out as they are, the fields cut "Нет данных" and "Ошибка" short.
    w->ShowTemperatures();
    for (int role = RoleSafety1; role <= RoleSensor6; ++role)
        EXPECT_EQ(Str(f->temp[role]->toolTip()), "Нет данных") << role;
    p.ProgVar.Sensors.PortID = 1;
    AddSensor(RoleColumn).Flag = SensorError;
    SensorParam& pot = AddSensor(RoleStillPot);
    pot.Termo = 1012;
    pot.UpdateCount = 1;
    w->ShowTemperatures();
    EXPECT_EQ(Str(f->temp[RoleColumn]->toolTip()), "Ошибка");
    // The tip has to follow the text on every refresh: this field's tip said there was no data a
    // moment ago.
    EXPECT_EQ(Str(f->temp[RoleStillPot]->toolTip()), "101.2 °C");
    EXPECT_EQ(Str(f->temp[RoleMash]->toolTip()), "Не выбран");
    // The layout stays as it is.
    EXPECT_EQ(f->temp[RoleColumn]->size(), QSize(96, 28));
}

TEST_F(MainWindowTest, EveryTemperatureTextFitsItsFieldAndAReadingKeepsTheDisplayFont) {
    QLineEdit* field = f->temp[RoleColumn];
    // The reference size for the cases that must show the undiminished font.
    const qreal full = field->font().pointSizeF();
    struct Case {
        const char* text;
        int port;
        int flag;
        int termo;  // -1: no sensor of the role
        // False makes no claim about the size: -55.0 may be shrunk to fit, though it is a reading.
        bool displayFont;
    };
    // In this order, so that a reading after a shrunk word is seen to get the display font back.
    const Case cases[] = {
        {"Нет данных", 0, 0, 784, false},
        {"78.4 °C", 1, 0, 784, true},
        {"Не выбран", 1, 0, -1, false},
        {"Ошибка", 1, SensorError, 784, false},
        {"-55.0 °C", 1, 0, -550, false},
        {"24.1 °C", 1, 0, 241, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        p.ProgVar.Sensors.PortID = c.port;
        // Emptied so that the sensor added below is the only one that could supply the column's
        // text.
        p.ProgVar.Sensors.Sensor.clear();
        if (c.termo != -1) {
            SensorParam& s = AddSensor(RoleColumn);
            s.Termo = static_cast<int16_t>(c.termo);
            s.UpdateCount = 1;
            s.Flag = static_cast<uint8_t>(c.flag);
        }
        w->ShowTemperatures();
        QApplication::processEvents();
        ASSERT_EQ(Str(field->text()), c.text);
        // A text that does not fit scrolls when the cursor goes to its end.
        field->setCursorPosition(0);
        // Measures whether the text fits. The cursor's way from the first character to the last
        // equals the text's full width if nothing scrolled; in a field too narrow the text shifts
        // left under the cursor, and the distance comes out shorter.
        const int start = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
        field->setCursorPosition(static_cast<int>(field->text().size()));
        field->repaint();  // the line edit scrolls as it paints
        EXPECT_EQ(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() - start, QFontMetrics(field->font()).horizontalAdvance(field->text()))
            << "cut at " << field->font().pointSizeF() << " pt";
        // Back to the start, so that a scroll does not carry over into the next case.
        field->setCursorPosition(0);
        if (c.displayFont) EXPECT_EQ(field->font().pointSizeF(), full);
        EXPECT_EQ(field->size(), QSize(96, 28));
    }
}

TEST_F(MainWindowTest, ThresholdArrowIsWrittenToTheFileElevenTicksLater) {
    TempDir dir;
    // The folder where the save goes and where SavedSettings looks.
    p.ProgramDir = dir.path();
    p.Settings.d4_Limit = 752;
    w->ShowThresholds();
    // Takes 752 to 753, the number looked for in the file, and sets the countdown to 0.
    ClickSpinArrow(f->threshold[Thr_d4], true);
    for (int tick = 1; tick <= 10; ++tick) {
        DeferredSaveStep(p);
        // Asks only that 753 is not there yet; before the first save there is no file in the
        // folder.
        EXPECT_NE(SavedSettings(dir).d4_Limit, 753) << "tick " << tick;
    }
    // The eleventh step is the one that writes. A further click within the ten would start the
    // wait again, so a run of clicks ends in one save.
    DeferredSaveStep(p);
    EXPECT_EQ(SavedSettings(dir).d4_Limit, 753);
}

TEST_F(MainWindowTest, ThresholdArrowJustBeforeShutDownIsStillSaved) {
    TempDir dir;
    p.ProgramDir = dir.path();
    w->ShowThresholds();
    ClickSpinArrow(f->threshold[Thr_d5Min], false);
    // One step in, the deferred save is still ten steps away, so the write must come from
    // SavePendingSettings.
    DeferredSaveStep(p);
    SavePendingSettings(p);  // what shut-down does
    // One below the 800 that a new Plant starts with.
    EXPECT_EQ(SavedSettings(dir).d5_LimitMin, 799);
}

TEST_F(MainWindowTest, AStrayArrowKeyAtStartMovesNoThreshold) {
    w->activateWindow();
    QApplication::processEvents();
    // The platform may not have made the window active, in which case the application has no focus
    // widget; the window still knows which of its controls would get the keyboard.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : w->focusWidget();
    for (TenthsSpinBox* box : f->threshold) EXPECT_NE(focus, box);
    const int16_t before = p.Settings.d1_Limit;
    // Up is the key that would step a focused spin box, so it shows the harm directly and not just
    // the focus.
    if (focus) QTest::keyClick(focus, Qt::Key_Up);
    EXPECT_EQ(p.Settings.d1_Limit, before);
    EXPECT_EQ(p.SaveCountdown, 100);
}

TEST_F(MainWindowTest, AColumnButtonThatDisablesItselfHandsTheKeyboardToNoThreshold) {
    w->activateWindow();
    QApplication::processEvents();
    // Without the confirmation a click on Stop acts at once; a modal box would hold up the test.
    p.Settings.CheckStopColumn = 0;
    // The column's own state is set along with its buttons, so that Stop finds something running.
    p.ProgVar.Logic.Col1.Status = StatusRunning;
    ::UpdateColumnButtons(p, ColRectification, CmdStart);
    p.ProgVar.Logic.Col2.Work = 1;
    ::UpdateColumnButtons(p, ColDistillation, CmdStart);
    w->ShowThresholds();
    // A copy taken after start-up of the columns, to compare all six thresholds and not just the
    // neighbours.
    const SettingsRec before = p.Settings;
    // Stop disables itself; Qt would move the keyboard on to the next control in the chain,
    // here the next panel's threshold (column 3's upper, then column 2's).
    for (ButtonId b : {BtnCol2Stop, BtnCol1Stop}) {
        SCOPED_TRACE(b);
        f->button[b]->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(f->button[b], Qt::LeftButton);
        // Qt moves the focus on when the focused control is disabled, so the test means something
        // only if Stop did disable itself.
        ASSERT_FALSE(f->button[b]->isEnabled());
        QWidget* focus = QApplication::focusWidget();
        for (TenthsSpinBox* box : f->threshold) EXPECT_NE(focus, box);
        // A threshold that had received the keyboard would change here and set the countdown to 0.
        if (focus) QTest::keyClick(focus, Qt::Key_Up);
    }
    for (int i = 0; i < kThresholdCount; ++i) EXPECT_EQ(ThresholdSetting(p.Settings, i), ThresholdSetting(before, i));
    EXPECT_EQ(p.SaveCountdown, 100);
}

TEST_F(MainWindowTest, TheMouseWheelOverAThresholdMovesNothing) {
    TenthsSpinBox* box = f->threshold[Thr_d1];
    FormatTenths(box, 900, true);
    // Focused on purpose, so that ignoring the wheel for lack of focus does not pass for the rule
    // under test.
    box->setFocus();
    const QPointF at(box->width() / 2.0, box->height() / 2.0);
    // Plain and with Ctrl, since a stock spin box takes a larger step when Ctrl is held.
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        // An angle of 120 is one notch of an ordinary wheel, enough for a stock spin box to step.
        QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
    }
    EXPECT_EQ(box->value(), 900);
    EXPECT_EQ(p.SaveCountdown, 100);
}

TEST_F(MainWindowTest, ThresholdSpinBoxTakesNoTypingAndStaysInRange) {
    TenthsSpinBox* box = f->threshold[Thr_d1];
    FormatTenths(box, 900, true);
    box->setFocus();
    // Typing and deleting are tried both: neither a new digit nor a shortened text may reach the
    // value.
    QTest::keyClicks(box, "5");
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->value(), 900);
    EXPECT_EQ(Str(box->ShownText()), "90.0");
    EXPECT_EQ(p.SaveCountdown, 100);

    // Whatever key moves it, a step is one tenth (Qt's page keys would take ten).
    QTest::keyClick(box, Qt::Key_PageUp);
    // A page key is one step here: 900 goes to 901, and two page downs then give 899.
    EXPECT_EQ(box->value(), 901);
    QTest::keyClick(box, Qt::Key_PageDown);
    QTest::keyClick(box, Qt::Key_PageDown);
    EXPECT_EQ(box->value(), 899);
    EXPECT_EQ(p.Settings.d1_Limit, 899);

    // Put on the limit itself, where a further step would be the first one out of range. The
    // literals 1250 and -550 also pin down what the constants are.
    FormatTenths(box, TenthsSpinBox::kMax, true);
    ClickSpinArrow(box, true);
    EXPECT_EQ(box->value(), 1250);
    FormatTenths(box, TenthsSpinBox::kMin, true);
    ClickSpinArrow(box, false);
    EXPECT_EQ(box->value(), -550);
}

TEST_F(MainWindowTest, ValveTogglesActAsAGroupOfAtMostOne) {
    // The stopped state is one in which the valve buttons are visible and can be clicked.
    w->UpdateColumnButtons(ColRectification, CmdStop);
    QTest::mouseClick(f->valve[0], Qt::LeftButton);
    EXPECT_EQ(p.ProgVar.Logic.Col1.ControlValves, 1);
    QTest::mouseClick(f->valve[1], Qt::LeftButton);

    // Opening the second valve has closed the first without a click on it, and button, text, lamp
    // and mask must all have followed.
    EXPECT_FALSE(f->valve[0]->isChecked());
    EXPECT_TRUE(f->valve[1]->isChecked());
    EXPECT_FALSE(f->valve[2]->isChecked());
    EXPECT_EQ(Str(f->valve[0]->text()), "Закр.");
    EXPECT_EQ(Str(f->valve[1]->text()), "Откр.");
    EXPECT_EQ(Str(f->valve[2]->text()), "Закр.");
    EXPECT_EQ(f->lampState[3], LampOff);
    EXPECT_EQ(f->lampState[4], LampOn);
    EXPECT_EQ(f->lampState[5], LampOff);
    EXPECT_EQ(p.ProgVar.Logic.Col1.ControlValves, 2);

    // A click on the open valve closes it and leaves none open, which a plain exclusive button
    // group would not allow.
    QTest::mouseClick(f->valve[1], Qt::LeftButton);
    EXPECT_FALSE(f->valve[1]->isChecked());
    EXPECT_EQ(Str(f->valve[1]->text()), "Закр.");
    for (int lamp = 3; lamp <= 5; ++lamp) EXPECT_EQ(f->lampState[lamp], LampOff);
    EXPECT_EQ(p.ProgVar.Logic.Col1.ControlValves, 0);
}

TEST_F(MainWindowTest, StopConfirmationAnsweredNoLeavesTheColumnRunning) {
    p.Settings.CheckStopColumn = 1;
    p.ProgVar.Logic.Col1.Status = StatusRunning;
    // Stop has to be enabled by the running state, or the click below would do nothing.
    w->UpdateColumnButtons(ColRectification, CmdStart);
    bool asked = false;
    // Queued first, because the click does not return until the box is closed; the answer comes
    // from inside it, and the locals it captures are still there.
    AnswerNextBox([&](QMessageBox* box) {
        asked = true;
        EXPECT_EQ(Str(box->windowTitle()), kProductTitle);
        EXPECT_EQ(Str(box->text()), "Остановить работу колонки 1 (Ректификация)?");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        // Presses the key instead of clicking No, so the test shows that a careless Enter keeps
        // the column running.
        QTest::keyClick(box, Qt::Key_Return);  // Enter takes the default, No
    });
    QTest::mouseClick(f->button[BtnCol1Stop], Qt::LeftButton);
    EXPECT_TRUE(asked);
    // The flag above proves that the question came up, so an unchanged status is due to the answer
    // and not to a click that went nowhere.
    EXPECT_EQ(p.ProgVar.Logic.Col1.Status, StatusRunning);
    EXPECT_TRUE(f->button[BtnCol1Stop]->isEnabled());
}

TEST_F(MainWindowTest, StopConfirmedWithYesStopsTheColumn) {
    p.Settings.CheckStopColumn = 1;
    p.ProgVar.Logic.Col2.Work = 1;
    ::UpdateColumnButtons(p, ColDistillation, CmdStart);
    // Yes is clicked outright, since the default would decline.
    AnswerNextBox([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    QTest::mouseClick(f->button[BtnCol2Stop], Qt::LeftButton);
    EXPECT_EQ(p.ProgVar.Logic.Col2.Work, 0);
    // The buttons swap as well: the stop has gone through to the window, not just to the Plant.
    EXPECT_TRUE(f->button[BtnCol2Start]->isEnabled());
    EXPECT_FALSE(f->button[BtnCol2Stop]->isEnabled());
}

TEST_F(MainWindowTest, WithoutCheckStopColumnStopActsAtOnce) {
    p.Settings.CheckStopColumn = 0;
    p.ProgVar.Logic.Col3.Work = 1;
    ::UpdateColumnButtons(p, ColMash, CmdStart);
    bool boxShown = false;
    // Closes an unwanted box, so that the test fails on the flag and does not hang in the box's
    // loop.
    QTimer::singleShot(0, [&] {
        if (auto* box = QApplication::activeModalWidget()) {
            boxShown = true;
            box->close();
        }
    });
    QTest::mouseClick(f->button[BtnCol3Stop], Qt::LeftButton);
    // With no box there was no loop to fire the timer; it has to run now, before boxShown goes out
    // of scope and before the flag is checked.
    QApplication::processEvents();
    EXPECT_FALSE(boxShown);
    EXPECT_EQ(p.ProgVar.Logic.Col3.Work, 0);
    EXPECT_TRUE(f->button[BtnCol3Start]->isEnabled());
}

TEST_F(MainWindowTest, EveryStopAndSkipAsksItsOwnQuestion) {
    p.Settings.CheckStopColumn = 1;
    const struct {
        ButtonId button;
        const char* question;
    } cases[] = {
        {BtnCol1Stop, "Остановить работу колонки 1 (Ректификация)?"},
        {BtnCol1Skip, "Пропустить текущий режим колонки 1 (Ректификация)?"},
        {BtnCol2Stop, "Остановить работу колонки 2 (Дистилляция)?"},
        {BtnCol3Stop, "Остановить работу колонки 3 (Брага)?"},
    };
    for (const auto& c : cases) {
        std::string asked;
        AnswerNextBox([&](QMessageBox* box) {
            asked = Str(box->text());
            // Declining keeps one case from changing the state that the next one starts from.
            box->button(QMessageBox::No)->click();
        });
        // Calls the handler directly, since the buttons of columns that are not running would not
        // take a click.
        OnColumnButton(p, w.get(), c.button);
        EXPECT_EQ(asked, c.question);
    }
}

TEST_F(MainWindowTest, ConfirmationButtonsReadInRussian) {
    // Asserted, because without the catalogue the texts below would differ for a reason that has
    // nothing to do with the box.
    ASSERT_TRUE(InstallRussianTranslations(*qApp)) << "qtbase_ru missing";
    std::string yes, no;
    AnswerNextBox([&](QMessageBox* box) {
        yes = Str(box->button(QMessageBox::Yes)->text());
        no = Str(box->button(QMessageBox::No)->text());
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(ConfirmAction(w.get(), "?"));
    // The ampersand marks the letter used with Alt and is part of the button's text.
    EXPECT_EQ(yes, "&Да");
    EXPECT_EQ(no, "&Нет");
}

TEST_F(MainWindowTest, ShowMessageIsAModalBoxWithOk) {
    struct {
        QString title, text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    } seen;
    AnswerNextBox([&](QMessageBox* box) {
        // Copied while the box is open, as it is not there to be asked once ShowMessage has
        // returned.
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        box->button(QMessageBox::Ok)->click();
    });
    w->ShowMessage(kProductTitle, "Колонка 1 (Ректификация) не запущена", MsgIcon::Warning);
    EXPECT_EQ(Str(seen.title), kProductTitle);
    EXPECT_EQ(Str(seen.text), "Колонка 1 (Ректификация) не запущена");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    // OK alone: a message offers nothing to decide, unlike the confirmations with Yes and No.
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
}

TEST_F(MainWindowTest, PopupAutoScrollItemsFlipTheirSettingsAndScheduleTheSave) {
    struct Case {
        QWidget* target;
        QMenu* menu;
        uint8_t* setting;
        int tab;
    };
    // A scroll area gets its mouse and menu events through its viewport, so the log's event is
    // sent there and the graph's to the widget itself.
    const Case cases[] = {
        {f->graph, w->graphMenu(), &p.Settings.GraphAutoScroll, MainWindow::GraphTab},
        {f->log->viewport(), w->logMenu(), &p.Settings.AutoScroll, MainWindow::LogTab},
    };
    for (const Case& c : cases) {
        // Both starting values, so that a toggle which merely switched on or off would fail in one
        // of the two.
        for (uint8_t start : {uint8_t(1), uint8_t(0)}) {
            *c.setting = start;
            p.SaveCountdown = 100;
            QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(10, 10), c.target->mapToGlobal(QPoint(10, 10)));
            // Returns with the menu still open, so its items can be looked at without a queued
            // action.
            QApplication::sendEvent(c.target, &ev);
            ASSERT_TRUE(c.menu->isVisible());
            const auto items = c.menu->actions();
            ASSERT_EQ(items.size(), 3);
            EXPECT_EQ(Str(items[0]->text()), "Настройки");
            EXPECT_TRUE(items[1]->isSeparator());
            EXPECT_EQ(Str(items[2]->text()), "Автопрокрутка");
            // The tick is expected to match a setting changed just before, so it has to be brought
            // up to date as the menu opens.
            EXPECT_EQ(items[2]->isChecked(), start == 1);
            items[2]->trigger();
            c.menu->hide();
            EXPECT_EQ(*c.setting, start ? 0 : 1);
            EXPECT_EQ(p.SaveCountdown, 0);
        }
        QSignalSpy settings(w.get(), &MainWindow::settingsRequested);
        // The first item asks for the settings on the tab that belongs to the place clicked, where
        // the menu bar's item asks to keep the current one.
        c.menu->actions()[0]->trigger();
        ASSERT_EQ(settings.count(), 1);
        EXPECT_EQ(settings[0][0].toInt(), c.tab);
    }
}

TEST_F(MainWindowTest, LogListAppendsLinesWithLevelIconsAndScrollsToTheEnd) {
    // Levels go 0, 1, 2 in turn, so rows 1 and 4 share level 1 while rows 0 and 1 differ.
    for (int i = 0; i < 40; ++i) w->AppendLogLine("[14:03:07]  строка " + std::to_string(i), static_cast<uint8_t>(i % 3));
    const QAbstractItemModel* m = f->log->model();
    auto icon = [m](int row) { return qvariant_cast<QIcon>(m->index(row, 0).data(Qt::DecorationRole)); };
    ASSERT_EQ(m->rowCount(), 40);
    EXPECT_EQ(Str(m->index(5, 0).data().toString()), "[14:03:07]  строка 5");
    EXPECT_FALSE(icon(0).isNull());
    // An equal cache key means that the rows share one icon; rows with pictures that merely look
    // alike would have different keys.
    EXPECT_EQ(icon(1).cacheKey(), icon(4).cacheKey());
    EXPECT_NE(icon(0).cacheKey(), icon(1).cacheKey());
    QScrollBar* bar = f->log->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0) << "appending alone does not scroll";
    w->ScrollLogToEnd();
    EXPECT_EQ(bar->value(), bar->maximum());
    // Makes the check above meaningful: with forty rows in a list this low there is somewhere to
    // scroll to.
    EXPECT_GT(bar->maximum(), 0);
}

TEST_F(MainWindowTest, OnlyRowsTooLongForTheColumnGetATip) {
    w->AppendLogLine("[14:03:07]  коротко", 0);
    // Far wider than the 458 px column, so the outcome does not hang on the exact font.
    w->AppendLogLine("[14:03:07]  " + std::string(20, 'x') + " очень длинная строка, которая не помещается в колонку списка", 1);
    const QModelIndex shortRow = f->log->model()->index(0, 0);
    const QModelIndex longRow = f->log->model()->index(1, 0);
    EXPECT_FALSE(f->log->RowTruncated(shortRow));
    EXPECT_TRUE(f->log->RowTruncated(longRow));
}

TEST_F(MainWindowTest, LogListSelectsOneRowByMouseAndKeysAndShowsTheTipOfALongRow) {
    const std::string longLine = "[14:03:07]  " + std::string(40, 'x') + " строка, которая не помещается в колонку";
    // The long line sits at index 6, deep enough to be scrolled to the top later on.
    for (int i = 0; i < 10; ++i) w->AppendLogLine(i == 6 ? longLine : "[14:03:07]  строка " + std::to_string(i), 0);
    w->show();
    LogList* list = f->log;
    QWidget* vp = list->viewport();
    const int h = list->RowHeight();
    ASSERT_GT(h, 0);
    QScrollBar* bar = list->verticalScrollBar();
    // Whole rows only: a row that is cut off at the bottom does not count as visible.
    const int visible = vp->height() / h;
    EXPECT_EQ(bar->maximum(), 10 - visible) << "the bar counts rows";

    // A click picks the row under it, a second click another one: one row at a time.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(20, h + h / 2));
    EXPECT_EQ(list->currentIndex().row(), 1);
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(20, h / 2));
    // Looks at the selection and not just the current row, since a second click could have added
    // to the first.
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows()[0].row(), 0);
    EXPECT_EQ(list->visualRect(list->currentIndex()), QRect(0, 0, 458, h));

    // Keys move the selection and bring it into view.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 1);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(list->currentIndex().row(), 9);
    // End must have scrolled as well as selected; Home is checked the same way at the other end.
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_EQ(bar->value(), 0);
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);

    // Hovering the long row shows its whole text; a short row shows none.
    bar->setValue(6);
    // The bar counts rows, so a value of 6 puts the long row on top, provided no more than four
    // rows fit. The point half a row down then lies inside it.
    QHelpEvent tip(QEvent::ToolTip, QPoint(20, h / 2), vp->mapToGlobal(QPoint(20, h / 2)));
    QApplication::sendEvent(vp, &tip);
    EXPECT_EQ(Str(QToolTip::text()), longLine);
    bar->setValue(0);
    QHelpEvent none(QEvent::ToolTip, QPoint(20, h / 2), vp->mapToGlobal(QPoint(20, h / 2)));
    QApplication::sendEvent(vp, &none);
    EXPECT_FALSE(none.isAccepted()) << "no tip for a row that fits";
    // At 470 px the point is past the 458 px column but still inside the 488 px list.
    EXPECT_FALSE(list->indexAt(QPoint(470, h / 2)).isValid()) << "right of the column is no row";
}

TEST_F(MainWindowTest, GraphDrawsOnTheCanvasAndFollowsTheScrollBarAndAutoScroll) {
    GraphModule g;
    GraphParams gp;
    ASSERT_TRUE(w->InitGraph(g, gp));
    // The canvas takes its size from the widget, and the widget draws straight from the module's
    // image, as the equal addresses show.
    EXPECT_EQ(g.Canvas.size(), f->graph->CanvasSize());
    EXPECT_EQ(f->graph->Source(), &GraphCanvasImage(g));
    w->HandGraphStyle();
    GraphRedraw(g);

    // More seconds than one page: the bar gets a range and auto-scroll keeps it at the end.
    for (int i = 0; i < g.State.PageLen + 50; ++i) GraphAddPoint(g, {800, 810, 820, 830, 840, 850}, 1000 + i);
    QScrollBar* bar = f->graphScroll;
    EXPECT_EQ(bar->pageStep(), g.State.PageLen);
    EXPECT_EQ(bar->maximum(), 50);
    EXPECT_EQ(bar->value(), 50);
    bar->setValue(10);  // the operator scrolls back
    // Moving the bar must reach the graph's own position, or the picture would stay where it was.
    EXPECT_EQ(g.State.ScrollPos, 10);

    // The graph menu's auto-scroll toggle hands the graph its new style.
    p.Settings.GraphAutoScroll = 1;
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 5), f->graph->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(f->graph, &ev);
    // Item 2 is the auto-scroll entry, after the settings entry and the separator; it turns the 1
    // set above into 0.
    w->graphMenu()->actions()[2]->trigger();
    w->graphMenu()->hide();
    EXPECT_EQ(g.State.Style.AutoScroll, 0);
    // Needed before the test ends: g is local and is destroyed before the fixture's window, which
    // would keep a pointer to its image.
    w->DetachGraph();
    EXPECT_EQ(f->graph->Source(), nullptr);
}

TEST_F(MainWindowTest, TheDaysImagesAreAsHighAsTheCanvasWidget) {
    TempDir dir;
    GraphModule g;
    GraphParams gp;
    gp.ProgramDir = dir.path();
    ASSERT_TRUE(w->InitGraph(g, gp));
    // A hundred points fill one page and no more, which is what the page count below expects.
    for (int i = 0; i < 100; ++i) GraphAddPoint(g, {800, 810, 820, 830, 840, 850}, 1000 + i);
    std::vector<QSize> pages;
    // The callback takes the place of saving an image: it notes the size and reports success, so
    // nothing is written.
    ASSERT_TRUE(GraphStartExport(g, [&pages](const QImage& img, const std::filesystem::path&, const std::atomic<bool>&) {
        pages.push_back(img.size());
        return true;
    }));
    // Waits for the export to finish; pages belongs to it until then and must not be read earlier.
    GraphJoinExport(g);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].height(), f->graph->height());
    // The fixed number stands beside the widget's own height, so that both cannot drift together
    // unnoticed.
    EXPECT_EQ(pages[0].height(), 570);
    w->DetachGraph();
}

TEST(MainWindowGraph, AGraphThatOutlivesTheWindowNoLongerDrawsOnIt) {
    // Declared outside the inner block, so that it outlives the window. The fixture would not do
    // here: its window lasts until after the test.
    GraphModule g;
    {
        Plant p;
        MainWindow w(p);
        ASSERT_TRUE(w.InitGraph(g, GraphParams{}));
    }
    // The callback is still set after the window has gone, so the calls below do invoke it and are
    // not skipped for want of one.
    ASSERT_TRUE(g.CanvasChanged);
    for (int i = 0; i < 200; ++i) GraphAddPoint(g, {800, 800, 800, 800, 800, 800}, 5000 + i);
    GraphRedraw(g);
    GraphOnScroll(g);
    // The scroll bar link must also still be usable and now reads 0, though 200 points have been
    // added.
    EXPECT_EQ(g.ScrollBar->ScrollPosition(), 0);
}
