// The sensors window on the offscreen platform, over the in-process bus simulator: the thread's
// steps run on the test thread one second at a time (a cycle, its hand-over, a control tick), so
// "after the next hand-over" is exact. The last tests run the real program: its thread, timers
// and menu.
#include <gtest/gtest.h>

#include "ui/sForm_Sensors.h"
#include "support/QueuedPoster.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <functional>
#include <set>
#include <memory>

#include "OwSim.h"
#include "app/App.h"
#include "control/logic.h"
#include "core/Plant.h"
#include "core/Settings.h"
#include "core/SettingsSaver.h"
#include "log/Log.h"
#include "onewire/OWire_Module.h"
#include "sensors/Acquisition.h"
#include "sensors/Sensor.h"
#include "sensors/AcqFixture.h"
#include "support/QtApp.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "startup/Translations.h"
#include "ui/UiSetup.h"

using owsim::Model;

using namespace std::chrono_literals;

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

// What a modal message box showed, and the answer it was given.
struct BoxSeen {
    bool seen = false;
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    std::vector<QMessageBox::StandardButton> buttons;
};

// Answers the next modal message box with `answer` (from inside its event loop) and records it.
// When no box comes, nothing is recorded.
std::shared_ptr<BoxSeen> AnswerNextBox(QMessageBox::StandardButton answer) {
    auto seen = std::make_shared<BoxSeen>();
    QTimer::singleShot(0, [seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen->seen = true;
        seen->title = Str(box->windowTitle());
        seen->text = Str(box->text());
        seen->icon = box->icon();
        seen->defaultButton = box->standardButton(box->defaultButton());
        for (QAbstractButton* b : box->buttons()) seen->buttons.push_back(box->standardButton(b));
        if (QAbstractButton* b = box->button(answer)) b->click();
        else box->reject();
    });
    return seen;
}

// A right click at a point of the list's viewport, as the mouse makes it: through the window
// system, which is where the context-menu event comes from.
void RightClickAt(SensorList* list, const QPoint& inViewport) {
    QWidget* top = list->window();
    const QPoint at = list->viewport()->mapTo(top, inViewport);
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, at);
    QApplication::processEvents();
}
void RightClickRow(SensorList* list, int row) {
    RightClickAt(list, list->visualRect(list->model()->index(row, ColRole)).center());
}

// Picks an item of the open role menu with the mouse.
void PickRole(QMenu* menu, int role) {
    ASSERT_TRUE(menu->isVisible());
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text() == QString::fromUtf8(kRoleNames[static_cast<size_t>(role)])) item = a;
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    QApplication::processEvents();
}

// Which role item of the menu carries the check mark (-1 none, -2 more than one).
int CheckedRole(QMenu* menu) {
    int checked = -1, role = 0;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (a->isChecked()) checked = checked == -1 ? role : -2;
        ++role;
    }
    return checked;
}

// A sensor table and a window over the thread's steps on the in-process bus (COM1).
class SensorsWindowTest : public AcqFixture {
protected:
    void SetUp() override {
        AcqFixture::SetUp();
        buses.clear();
        buses["COM1"] = bus;
        p.Settings.NumPort = 1;
        p.ProgramDir = dir.path();
        p.ProgVar.LogInfo_FileName = (dir / "info.log").string();
        p.ProgVar.LogTermo_FileName = (dir / "termo.log").string();
        p.poster = &poster;
        w = std::make_unique<MainWindow>(p);
        p.display = w.get();
        w->AttachSensors(ex.get());
    }
    void TearDown() override {
        w.reset();
        p.display = nullptr;
        AcqFixture::TearDown();
    }
    // The window's log lines go to the program's log and message list.
    void OnLog(const std::string& text, uint8_t level) override { LogMessage(p, text, level); }

    // A device on the bus, in the configured list with `role` unless role < 0.
    int AddDevice(Model m, int role, double celsius = 20.0) { return AddSensor(m, role, celsius); }
    // Start-up: the table from the settings, the thread's first steps, the window shown.
    void Start() {
        AcqFixture::Start();
        w->show();
        QApplication::processEvents();
    }
    // One second of the program: a cycle and its hand-over, then a control tick.
    void Seconds(int n = 1) {
        for (int k = 0; k < n; ++k) {
            Cycle();
            ControlTick(p, st);
            QApplication::processEvents();
        }
    }
    SensorsWindow* Open() {
        w->mainSensorsAction()->trigger();
        QApplication::processEvents();
        return w->sensorsWindow();
    }
    std::string Cell(int row, int column) {
        SensorList* list = w->sensorsWindow()->form().list;
        QTableWidgetItem* it = list->item(row, column);
        return it ? Str(it->text()) : std::string("<none>");
    }
    std::vector<std::string> Column(int column) {
        std::vector<std::string> out;
        for (int r = 0; r < w->sensorsWindow()->form().list->rowCount(); ++r) out.push_back(Cell(r, column));
        return out;
    }
    std::vector<uint8_t> Roles() {
        std::vector<uint8_t> out;
        for (const SensorParam& s : p.ProgVar.Sensors.Sensor) out.push_back(s.Use);
        return out;
    }
    // Assigns a role through the list's right click and the role menu; answers a question with `answer`.
    std::shared_ptr<BoxSeen> GiveRole(int row, int role, QMessageBox::StandardButton answer = QMessageBox::Yes) {
        SensorsWindow* sw = w->sensorsWindow();
        RightClickRow(sw->form().list, row);
        auto box = AnswerNextBox(answer);
        PickRole(sw->roleMenu(), role);
        QApplication::processEvents();
        return box;
    }

    TempDir dir;
    LogicState st;
    std::unique_ptr<MainWindow> w;
};

}  // namespace

TEST(SensorsWindowTexts, IdentifierRoleAndTemperatureTexts) {
    struct IdCase {
        uint8_t bytes[8];
        const char* text;
    };
    const IdCase ids[] = {
        {{0x28, 0x1B, 0x2C, 0x3D, 0x00, 0x00, 0x00, 0x7F}, "28-0000003D2C1B-7F"},
        {{0x10, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5B}, "10-00000000000A-5B"},
        {{0x01, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x00}, "01-AABBCCDDEEFF-00"},
    };
    for (const IdCase& c : ids) {
        OW_SN sn;
        std::memcpy(&sn, c.bytes, 8);
        EXPECT_EQ(SensorIdText(sn), c.text);
    }

    const char* roles[] = {"Не используется", "Датчик 1 (ав. ТСА)", "Датчик 2 (ав. Конденсатор)",
                           "Датчик 3 (д. Колонна)", "Датчик 4 (д. Куб)", "Датчик 5 (д. Брага)",
                           "Датчик 6", "Не используется"};
    for (int r = 0; r <= 7; ++r) EXPECT_EQ(RoleListText(r), roles[r]) << r;
    EXPECT_EQ(RoleListText(255), "Не используется");

    // nullptr: no text, the cell keeps what it shows.
    struct TempCase {
        uint8_t flag;
        int16_t termo;
        int16_t fresh;
        bool portOpen;
        const char* text;
    };
    const TempCase temps[] = {
        {SensorTermo, 215, 4, true, "21.5 °C"},
        {SensorTermo, -5, 1, true, "-0.5 °C"},
        {SensorTermo, 0, 0, true, nullptr},    // never read: not "0.0 °C"
        {SensorTermo, 215, 0, true, nullptr},  // stale
        {SensorTermo, 215, 4, false, "Датчик не найден"},
        {SensorTermo, 215, 0, false, "Датчик не найден"},
        {SensorTermo | SensorNotFound, 215, 4, true, "Датчик не найден"},
        {SensorTermo | SensorError, 215, 4, true, "Ошибка чтения данных"},
        {SensorTermo | SensorError, 215, 0, true, "Ошибка чтения данных"},
        {SensorTermo | SensorError | SensorNotFound, 215, 4, true, "Датчик не найден"},
        {0, 0, 0, true, "Не является датчиком температуры или несовместим с DS18B20"},
        {SensorNotFound, 0, 0, true, "Датчик не найден"},
        {0, 0, 0, false, "Датчик не найден"},
    };
    for (const TempCase& c : temps) {
        SensorParam s;
        s.Flag = c.flag;
        s.Termo = c.termo;
        s.UpdateCount = c.fresh;
        std::string text = "unchanged";
        EXPECT_EQ(SensorTempText(s, c.portOpen, text), c.text != nullptr) << int(c.flag) << " " << c.portOpen;
        EXPECT_EQ(text, c.text ? c.text : "unchanged") << int(c.flag) << " " << c.portOpen;
    }
}

TEST_F(SensorsWindowTest, TheWindowIsLaidOutAsItsTableSays) {
    // The two identifiers of the texts test, as rows of the list.
    SensorParam b, s;
    const uint8_t bb[8] = {0x28, 0x1B, 0x2C, 0x3D, 0x00, 0x00, 0x00, 0x7F};
    const uint8_t sb[8] = {0x10, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5B};
    std::memcpy(&b.SN, bb, 8);
    std::memcpy(&s.SN, sb, 8);
    p.Settings.Sensors = {{b.ID, RoleColumn}, {s.ID, RoleNone}};
    p.Settings.NumPort = 4;
    p.Settings.Serial = 1;
    Start();
    SensorsWindow* sw = Open();
    ASSERT_NE(sw, nullptr);
    SensorsForm& f = sw->form();

    EXPECT_EQ(Str(sw->windowTitle()), kSensorsTitle);
    EXPECT_EQ(sw->size(), QSize(472, 272));
    EXPECT_EQ(sw->minimumSize(), sw->maximumSize());
    EXPECT_EQ(sw->parentWidget(), w.get());
    EXPECT_TRUE(sw->isWindow());
    const Qt::WindowFlags flags = sw->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    const QRect mine = sw->geometry(), owner = w->geometry();
    EXPECT_LE(std::abs((mine.left() - owner.left()) - (owner.right() - mine.right())), 1);
    EXPECT_LE(std::abs((mine.top() - owner.top()) - (owner.bottom() - mine.bottom())), 1);

    struct Place {
        QWidget* w;
        QRect r;
        const char* text;
        const char* tip;
    };
    const Place places[] = {
        {f.portLabel, {8, 16, 40, 16}, "Порт:", ""},
        {f.port, {52, 12, 88, 20}, nullptr, ""},
        {f.search, {208, 8, 108, 24}, "Поиск датчиков", "Поиск датчиков температуры на выбранном COM порте"},
        {f.remove, {328, 8, 140, 24}, "Удалить не найденные", "Удалить все не найденные датчики из таблицы"},
        {f.list, {4, 40, 464, 200}, nullptr, ""},
        {f.serial, {4, 248, 220, 16}, "Последовательный опрос датчиков", "Последовательный опрос позволяет снизить энергопотребление датчиков, но время опроса увеличится"},
        {f.ok, {236, 244, 72, 24}, "ОК", ""},
        {f.cancel, {316, 244, 72, 24}, "Отмена", ""},
        {f.apply, {396, 244, 72, 24}, "Применить", ""},
    };
    for (const Place& c : places) {
        EXPECT_EQ(c.w->geometry(), c.r) << c.w->metaObject()->className();
        if (c.text) {
            EXPECT_EQ(Str(c.w->property("text").toString()), c.text);
        }
        EXPECT_EQ(Str(c.w->toolTip()), c.tip);
    }

    ASSERT_EQ(f.port->count(), 11);
    EXPECT_FALSE(f.port->isEditable());
    EXPECT_EQ(Str(f.port->itemText(0)), "Не выбран");
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(Str(f.port->itemText(n)), "COM" + std::to_string(n));

    // Preparation: the port item, the check box and the delete button from the settings and
    // table; the keyboard on the list, not on the port list.
    EXPECT_EQ(sw->focusWidget(), f.list);
    EXPECT_EQ(f.port->currentIndex(), 4);
    EXPECT_TRUE(f.serial->isChecked());
    EXPECT_FALSE(f.remove->isEnabled());

    ASSERT_EQ(f.list->columnCount(), 3);
    const char* titles[] = {"Идентификатор", "Назначение", "Текущая температура"};
    const int widths[] = {130, 150, 150};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(Str(f.list->horizontalHeaderItem(c)->text()), titles[c]);
        EXPECT_EQ(f.list->columnWidth(c), widths[c]);
    }
    EXPECT_TRUE(f.list->showGrid());
    EXPECT_EQ(f.list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(f.list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(f.list->editTriggers(), QAbstractItemView::NoEditTriggers);
    const QPalette pal = f.list->palette();
    EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::Highlight), pal.color(QPalette::Active, QPalette::Highlight));

    EXPECT_EQ(Column(ColId), (std::vector<std::string>{"28-0000003D2C1B-7F", "10-00000000000A-5B"}));
    EXPECT_EQ(Column(ColRole), (std::vector<std::string>{"Датчик 3 (д. Колонна)", "Не используется"}));
    // COM4 holds no bus here: the thread has not handed over an open port.
    EXPECT_EQ(Column(ColTemp), (std::vector<std::string>{"Датчик не найден", "Датчик не найден"}));

    // The role menu: "Не используется", a separator, the six roles; every item checkable.
    const auto items = sw->roleMenu()->actions();
    ASSERT_EQ(items.size(), 8);
    EXPECT_TRUE(items[1]->isSeparator());
    const char* menuNames[] = {"Не используется", "", "ав. ТСА", "ав. Конденсатор", "д. Колонна", "д. Куб",
                               "д. Брага", "Датчик 6"};
    for (int i = 0; i < 8; ++i) {
        if (i == 1) continue;
        EXPECT_EQ(Str(items[i]->text()), menuNames[i]);
        EXPECT_TRUE(items[i]->isCheckable());
    }
}

TEST_F(SensorsWindowTest, ACellTooNarrowForItsTextShowsItAsATip) {
    AddDevice(Model::DS2401, RoleNone);  // its temperature text is far wider than the column
    AddDevice(Model::DS18B20, RoleColumn, 21.5);
    Start();
    SensorsWindow* sw = Open();
    Seconds(3);
    SensorList* list = sw->form().list;
    const QModelIndex wide = list->model()->index(0, ColTemp);
    const QModelIndex narrow = list->model()->index(1, ColTemp);
    EXPECT_EQ(Cell(1, ColTemp), "21.5 °C");
    EXPECT_TRUE(list->CellTruncated(wide));
    EXPECT_FALSE(list->CellTruncated(narrow));

    const QPoint at = list->visualRect(wide).center();
    QHelpEvent tip(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &tip);
    EXPECT_EQ(Str(QToolTip::text()), "Не является датчиком температуры или несовместим с DS18B20");
    QToolTip::hideText();
}

TEST_F(SensorsWindowTest, OpeningMarksTheWindowOpenOnceAndClosingMarksItClosed) {
    AddDevice(Model::DS18B20, RoleColumn);
    Start();
    Seconds();
    SensorsWindow* sw = Open();
    ASSERT_NE(sw, nullptr);
    EXPECT_TRUE(sw->isVisible());
    EXPECT_EQ(p.SensorsWindowOpen, 1);
    {
        std::lock_guard<std::mutex> lk(ex->Mutex);
        EXPECT_EQ(ex->PollAll, 1);
        EXPECT_TRUE(ex->Flags & ReqPollAll);
        ex->Flags = 0;
    }
    // A second "Датчики" only brings the same window to the front.
    EXPECT_EQ(Open(), sw);
    EXPECT_EQ(ExchangeFlags() & ReqPollAll, 0);
    EXPECT_EQ(w->findChildren<SensorsWindow*>().size(), 1u);

    // The close box: as Cancel.
    sw->close();
    QApplication::processEvents();
    EXPECT_EQ(w->sensorsWindow(), nullptr);
    EXPECT_EQ(p.SensorsWindowOpen, 0);
    {
        std::lock_guard<std::mutex> lk(ex->Mutex);
        EXPECT_EQ(ex->PollAll, 0);
        EXPECT_EQ(ex->Flags & (ReqPollAll | ReqReopen | ReqTable), ReqPollAll | ReqReopen | ReqTable);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w->findChildren<SensorsWindow*>().empty()) << "the window is destroyed when it closes";
    // A new window after that.
    SensorsWindow* again = Open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(p.SensorsWindowOpen, 1);
}

TEST_F(SensorsWindowTest, TheTemperatureColumnIsLiveWhileTheWindowIsOpen) {
    const int col = AddDevice(Model::DS18B20, RoleColumn, 21.5);
    const int spare = AddDevice(Model::DS18S20, RoleNone, 30.0);  // no role: read only while open
    Start();
    Seconds(3);
    SensorsWindow* sw = Open();
    ASSERT_NE(sw, nullptr);
    Seconds(3);
    EXPECT_EQ(Column(ColTemp), (std::vector<std::string>{"21.5 °C", "30.0 °C"}));
    bus->SetTemperature(col, 22.0);
    bus->SetTemperature(spare, 31.5);
    Seconds(2);
    EXPECT_EQ(Column(ColTemp), (std::vector<std::string>{"22.0 °C", "31.5 °C"}));
    bus->SetCrcCorrupt(col, true);
    Seconds(11);
    EXPECT_EQ(Cell(0, ColTemp), "Ошибка чтения данных");
}

TEST_F(SensorsWindowTest, NoPortEmptiesEveryRowAndCancelBringsTheConfiguredPortBack) {
    for (int r = RoleSafety1; r <= RoleSensor6; ++r) AddDevice(Model::DS18B20, r, 20.0 + r);
    Start();
    Seconds(3);
    SensorsWindow* sw = Open();
    Seconds(2);
    ASSERT_EQ(Cell(2, ColTemp), "23.0 °C");

    // "Не выбран", as the operator picks it: straight to the thread, the setting untouched.
    QComboBox* port = sw->form().port;
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Home);
    ASSERT_EQ(port->currentIndex(), 0);
    EXPECT_EQ(p.Settings.NumPort, 1);
    {
        std::lock_guard<std::mutex> lk(ex->Mutex);
        EXPECT_EQ(ex->NumPort, 0);
        EXPECT_TRUE(ex->Flags & ReqReopen);
    }
    Seconds();
    for (const std::string& t : Column(ColTemp)) EXPECT_EQ(t, "Датчик не найден");
    // A stray wheel over the list of ports moves nothing.
    {
        std::lock_guard<std::mutex> lk(ex->Mutex);
        ASSERT_EQ(ex->Flags & ReqReopen, 0);
    }
    const QPoint mid = port->rect().center();
    QWheelEvent wheel(mid, port->mapToGlobal(mid), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(port, &wheel);
    EXPECT_EQ(port->currentIndex(), 0);
    EXPECT_EQ(ExchangeFlags() & ReqReopen, 0);
    for (int r = RoleSafety1; r <= RoleSensor6; ++r)
        EXPECT_EQ(Str(w->form().temp[static_cast<size_t>(r)]->text()), "Нет данных") << r;

    QTest::mouseClick(sw->form().cancel, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(w->sensorsWindow(), nullptr);
    EXPECT_EQ(p.Settings.NumPort, 1);
    Seconds(3);  // reopen, first conversions, first readings
    EXPECT_EQ(p.ProgVar.Sensors.PortID != 0, true);
    for (int r = RoleSafety1; r <= RoleSensor6; ++r)
        EXPECT_EQ(Str(w->form().temp[static_cast<size_t>(r)]->text()), TenthsText(200 + 10 * r) + " °C") << r;
}

TEST_F(SensorsWindowTest, ARoleTakenFromAnotherSensorAsksFirst) {
    AddDevice(Model::DS18B20, RoleColumn);  // A
    AddDevice(Model::DS18B20, RoleNone);    // B
    Start();
    Seconds(2);
    SensorsWindow* sw = Open();
    QMenu* menu = sw->roleMenu();

    // The right click selects the row under the mouse and opens the menu on its pending role.
    RightClickRow(sw->form().list, 1);
    EXPECT_EQ(sw->form().list->SelectedRow(), 1);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(sw->RememberedRow(), 1);
    EXPECT_EQ(CheckedRole(menu), RoleNone);

    // No: both stay as they were.
    auto box = AnswerNextBox(QMessageBox::No);
    PickRole(menu, RoleColumn);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->title, kSensorsTitle);
    EXPECT_EQ(box->text, "Эта функция назначена другому датчику.\r\nПереназначить?");
    EXPECT_EQ(box->icon, QMessageBox::Question);
    EXPECT_EQ(box->defaultButton, QMessageBox::No);
    EXPECT_EQ(box->buttons.size(), 2u);
    EXPECT_EQ(Column(ColRole), (std::vector<std::string>{"Датчик 3 (д. Колонна)", "Не используется"}));

    // Yes: A gives it up.
    box = GiveRole(1, RoleColumn, QMessageBox::Yes);
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(Column(ColRole), (std::vector<std::string>{"Не используется", "Датчик 3 (д. Колонна)"}));
    EXPECT_EQ(sw->PendingRoles(), (std::vector<uint8_t>{RoleNone, RoleColumn}));
    EXPECT_EQ(Roles(), (std::vector<uint8_t>{RoleColumn, RoleNone})) << "pending until OK or Apply";

    // The check mark follows the pending role, not the stored one.
    RightClickRow(sw->form().list, 1);
    EXPECT_EQ(CheckedRole(menu), RoleColumn);
    menu->hide();
    RightClickRow(sw->form().list, 0);
    EXPECT_EQ(CheckedRole(menu), RoleNone);
    menu->hide();
    // The keyboard's menu key takes the selected row.
    sw->form().list->selectRow(1);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), sw->form().list->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(sw->form().list, &key);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(sw->RememberedRow(), 1);
    EXPECT_EQ(CheckedRole(menu), RoleColumn);
    menu->hide();

    // "Не используется" never asks, even when other rows hold it; a free role does not ask either.
    box = GiveRole(1, RoleNone);
    EXPECT_FALSE(box->seen);
    box = GiveRole(0, RoleMash);
    EXPECT_FALSE(box->seen);
    box = GiveRole(1, RoleNone);
    EXPECT_FALSE(box->seen);
    EXPECT_EQ(Column(ColRole), (std::vector<std::string>{"Датчик 5 (д. Брага)", "Не используется"}));
    QApplication::processEvents();

    // Apply stores the pending roles; the window stays open.
    QTest::mouseClick(sw->form().apply, Qt::LeftButton);
    EXPECT_EQ(Roles(), (std::vector<uint8_t>{RoleMash, RoleNone}));
    EXPECT_EQ(w->sensorsWindow(), sw);
    EXPECT_TRUE(ExchangeFlags() & ReqTable);
    Plant saved;
    saved.ProgramDir = dir.path();
    LoadSettings(saved);
    ASSERT_EQ(saved.Settings.Sensors.size(), 2u);
    EXPECT_EQ(saved.Settings.Sensors[0].Use, RoleMash);
}

TEST_F(SensorsWindowTest, ARightClickOnANonTemperatureDeviceWarnsInsteadOfTheMenu) {
    AddDevice(Model::DS18B20, RoleColumn);
    AddDevice(Model::DS2401, RoleNone);
    Start();
    Seconds(2);
    SensorsWindow* sw = Open();
    Seconds();
    EXPECT_EQ(Cell(1, ColTemp), "Не является датчиком температуры или несовместим с DS18B20");
    auto box = AnswerNextBox(QMessageBox::Ok);
    RightClickRow(sw->form().list, 1);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->title, kSensorsTitle);
    EXPECT_EQ(box->text, "Это 1-Wire устройсво не является датчиком, совместимым с DS18B20.");
    EXPECT_EQ(box->icon, QMessageBox::Warning);
    EXPECT_EQ(box->buttons, (std::vector<QMessageBox::StandardButton>{QMessageBox::Ok}));
    EXPECT_FALSE(sw->roleMenu()->isVisible());
    EXPECT_EQ(sw->RememberedRow(), -1);

    // A click below the last row selects nothing and opens nothing.
    box = AnswerNextBox(QMessageBox::Ok);
    RightClickAt(sw->form().list, QPoint(20, sw->form().list->viewport()->height() - 4));
    EXPECT_FALSE(box->seen);
    EXPECT_FALSE(sw->roleMenu()->isVisible());
    EXPECT_EQ(sw->form().list->SelectedRow(), -1);
}

TEST_F(SensorsWindowTest, DeletingMissingSensorsKeepsTheRolesShownForTheOthers) {
    const int s1 = AddDevice(Model::DS18B20, RoleSafety1);
    const int gone1 = AddDevice(Model::DS18B20, RoleSafety2);
    AddDevice(Model::DS18B20, RoleColumn);
    const int gone2 = AddDevice(Model::DS2401, RoleNone);
    AddDevice(Model::DS18B20, RoleStillPot);
    Start();
    Seconds(2);
    SensorsWindow* sw = Open();
    QPushButton* remove = sw->form().remove;
    EXPECT_FALSE(remove->isEnabled());

    // A pending change before the deletion is kept too.
    GiveRole(4, RoleMash);
    bus->SetPresent(gone1, false);
    bus->SetPresent(gone2, false);
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    EXPECT_TRUE(ExchangeFlags() & ReqSearch);
    Seconds();
    EXPECT_TRUE(remove->isEnabled()) << "the delete button follows SensorNotFound after the search";
    EXPECT_EQ(Cell(1, ColTemp), "Датчик не найден");
    EXPECT_EQ(Cell(3, ColTemp), "Датчик не найден");

    // No: nothing goes.
    auto box = AnswerNextBox(QMessageBox::No);
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->title, kSensorsTitle);
    EXPECT_EQ(box->text, "Удалить не найденные датчики?");
    EXPECT_EQ(box->icon, QMessageBox::Question);
    EXPECT_EQ(box->defaultButton, QMessageBox::No);
    EXPECT_EQ(sw->form().list->rowCount(), 5);

    // Yes: the two missing ones go with their rows; the selection stays on its sensor.
    sw->form().list->selectRow(2);
    box = AnswerNextBox(QMessageBox::Yes);
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(sw->form().list->rowCount(), 3);
    EXPECT_EQ(p.ProgVar.Sensors.Sensor.size(), 3u);
    EXPECT_EQ(Column(ColRole),
              (std::vector<std::string>{"Датчик 1 (ав. ТСА)", "Датчик 3 (д. Колонна)", "Датчик 5 (д. Брага)"}));
    EXPECT_EQ(sw->form().list->SelectedRow(), 1);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(Cell(0, ColId), SensorIdText(bus->Rom(s1)));

    // OK: the configured table follows, with the pending roles.
    QTest::mouseClick(sw->form().ok, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(p.Settings.Sensors.size(), 3u);
    EXPECT_EQ(Roles(), (std::vector<uint8_t>{RoleSafety1, RoleColumn, RoleMash}));
    EXPECT_EQ(p.Settings.Sensors[2].Use, RoleMash);
}

TEST_F(SensorsWindowTest, TheWholeWindowCanBeUsedFromTheKeyboard) {
    AddDevice(Model::DS18B20, RoleColumn);
    const int gone = AddDevice(Model::DS18B20, RoleNone);
    AddDevice(Model::DS18B20, RoleNone);
    Start();
    Seconds(2);
    bus->SetPresent(gone, false);
    SensorsWindow* sw = Open();
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    Seconds();
    SensorsForm& f = sw->form();
    ASSERT_TRUE(f.remove->isEnabled());
    sw->activateWindow();
    QApplication::setActiveWindow(sw);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sw));
    f.list->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), f.list) << "the keyboard starts on the list";
    f.list->selectRow(0);

    // Tab walks every control once and comes back to the list; Shift+Tab walks back.
    const std::vector<QWidget*> forward = {f.serial, f.ok, f.cancel, f.apply, f.port, f.search, f.remove, f.list};
    for (QWidget* want : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), want) << "Tab reached " << QApplication::focusWidget()->metaObject()->className()
                                                     << " instead of " << want->metaObject()->className();
    }
    for (auto it = forward.rbegin() + 1; it != forward.rend(); ++it) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        ASSERT_EQ(QApplication::focusWidget(), *it);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), f.list);
    // The arrows move within the list.
    QTest::keyClick(f.list, Qt::Key_Down);
    EXPECT_EQ(f.list->SelectedRow(), 1);
    EXPECT_EQ(QApplication::focusWidget(), f.list);

    // Space on the check box, then Escape: the window closes as "Отмена" does.
    f.serial->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.serial, Qt::Key_Space);
    EXPECT_TRUE(f.serial->isChecked());
    QTest::keyClick(f.serial, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(w->sensorsWindow(), nullptr) << "Escape closes the window";
    EXPECT_EQ(p.Settings.Serial, 0) << "and drops the edits, as Cancel does";
    EXPECT_EQ(p.SensorsWindowOpen, 0);

    // Reopened: Space on "ОК" applies and closes.
    sw = Open();
    sw->activateWindow();
    QApplication::setActiveWindow(sw);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sw));
    sw->form().serial->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sw->form().serial, Qt::Key_Space);
    QTest::keyClick(sw->form().serial, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), sw->form().ok);
    QTest::keyClick(sw->form().ok, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(w->sensorsWindow(), nullptr);
    EXPECT_EQ(p.Settings.Serial, 1);
}

TEST_F(SensorsWindowTest, CancelAfterARoleChangeLeavesTheTableAndTheFileAsTheyWere) {
    AddDevice(Model::DS18B20, RoleColumn);
    AddDevice(Model::DS18B20, RoleNone);
    const int added = bus->AddDevice(Model::DS18B20);  // on the bus, not yet in the table
    bus->SetTemperature(added, 25.0);
    ASSERT_TRUE(SaveSettings(p));
    const std::string file = ReadFileBytes(dir / "Setting.ini");
    Start();
    Seconds(2);
    const std::vector<SensorParam> before = p.ProgVar.Sensors.Sensor;

    SensorsWindow* sw = Open();
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    Seconds();
    ASSERT_EQ(sw->form().list->rowCount(), 3);
    GiveRole(1, RoleColumn);
    GiveRole(2, RoleStillPot);
    sw->form().serial->setChecked(true);
    QComboBox* port = sw->form().port;
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Down);  // COM2: nothing there
    ASSERT_EQ(port->currentIndex(), 2);
    Seconds();

    QTest::mouseClick(sw->form().cancel, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(w->sensorsWindow(), nullptr);
    ASSERT_EQ(p.ProgVar.Sensors.Sensor.size(), before.size()) << "the device found only now is dropped";
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(p.ProgVar.Sensors.Sensor[i].ID, before[i].ID);
        EXPECT_EQ(p.ProgVar.Sensors.Sensor[i].Use, before[i].Use);
    }
    EXPECT_EQ(p.Settings.NumPort, 1);
    EXPECT_EQ(p.Settings.Serial, 0);
    EXPECT_EQ(ReadFileBytes(dir / "Setting.ini"), file);
    Seconds(3);
    EXPECT_EQ(Str(w->form().temp[RoleColumn]->text()), "20.0 °C") << "the configured port is back";
}

TEST_F(SensorsWindowTest, ApplyAndOkKeepAPortNumberTheListCannotShow) {
    // A hand-edited file: COM40, beyond the list's COM1..COM10.
    AddDevice(Model::DS18B20, RoleColumn);
    p.Settings.NumPort = 40;
    Start();
    for (const bool ok : {false, true}) {
        const char* button = ok ? "OK" : "Apply";
        SensorsWindow* sw = Open();
        ASSERT_NE(sw, nullptr);
        EXPECT_EQ(sw->form().port->currentIndex(), -1) << button;
        QTest::mouseClick(ok ? sw->form().ok : sw->form().apply, Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_TRUE(p.settingsSaver == nullptr || p.settingsSaver->WaitIdle(5s));
        EXPECT_EQ(p.Settings.NumPort, 40) << button;
        Plant saved;
        saved.ProgramDir = dir.path();
        LoadSettings(saved);
        EXPECT_EQ(saved.Settings.NumPort, 40) << button;
    }
}

TEST_F(SensorsWindowTest, OkKeepsMissingSensorsInTheConfiguredTable) {
    AddDevice(Model::DS18B20, RoleColumn);
    const int gone = AddDevice(Model::DS18B20, RoleStillPot);
    Start();
    Seconds(2);
    SensorsWindow* sw = Open();
    bus->SetPresent(gone, false);
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    Seconds();
    ASSERT_TRUE(sw->form().remove->isEnabled());
    QTest::mouseClick(sw->form().ok, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(w->sensorsWindow(), nullptr);
    EXPECT_EQ(p.SensorsWindowOpen, 0);
    Plant saved;
    saved.ProgramDir = dir.path();
    LoadSettings(saved);
    ASSERT_EQ(saved.Settings.Sensors.size(), 2u);
    EXPECT_EQ(saved.Settings.Sensors[1].ID, bus->Id(gone));
    EXPECT_EQ(saved.Settings.Sensors[1].Use, RoleStillPot);
    EXPECT_EQ(saved.Settings.NumPort, 1);
}

TEST_F(SensorsWindowTest, ASearchLeftBehindByCancelChangesNoRoleAndNoDeviceIsShownTwice) {
    AddDevice(Model::DS18B20, RoleColumn);
    AddDevice(Model::DS18B20, RoleNone);
    // A hand-edited file listing a sensor twice.
    p.Settings.Sensors.push_back(p.Settings.Sensors[0]);
    p.Settings.Sensors.back().Use = RoleMash;
    Start();
    Seconds(2);
    SensorsWindow* sw = Open();
    EXPECT_EQ(sw->form().list->rowCount(), 2);
    EXPECT_EQ(Column(ColRole), (std::vector<std::string>{"Датчик 3 (д. Колонна)", "Не используется"}));

    // Two searches in a row find the same devices: no row is added.
    const int added = bus->AddDevice(Model::DS18B20);
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    Seconds();
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    Seconds();
    EXPECT_EQ(sw->form().list->rowCount(), 3);
    EXPECT_EQ(Cell(2, ColId), SensorIdText(bus->Rom(added)));

    // A search asked for and then cancelled with the window does not run after it.
    GiveRole(1, RoleColumn);
    bus->SetPresent(0, false);
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    QTest::mouseClick(sw->form().cancel, Qt::LeftButton);
    QApplication::processEvents();
    Seconds(2);
    EXPECT_EQ(Roles(), (std::vector<uint8_t>{RoleColumn, RoleNone}));
    for (const SensorParam& s : p.ProgVar.Sensors.Sensor) EXPECT_FALSE(s.Flag & SensorNotFound);
    EXPECT_EQ(p.ProgVar.Sensors.Sensor.size(), 2u);
}

TEST_F(SensorsWindowTest, Screenshot) {
    InstallRussianTranslations(*qApp);
    const double temps[] = {21.4, 22.9, 78.3, 96.1, 28.0, 54.6};
    for (int r = RoleSafety1; r <= RoleSensor6; ++r) AddDevice(Model::DS18B20, r, temps[r - 1]);
    AddDevice(Model::DS18S20, RoleNone, 19.5);
    AddDevice(Model::DS2401, RoleNone);
    const int gone = AddDevice(Model::DS18B20, RoleNone);
    Start();
    Seconds(2);
    SensorsWindow* sw = Open();
    bus->SetPresent(gone, false);
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    Seconds(3);
    sw->form().list->selectRow(2);
    QApplication::processEvents();
    EXPECT_EQ(sw->form().list->rowCount(), 9);
    EXPECT_TRUE(sw->form().remove->isEnabled());
    const std::string path = std::string(SC_TEST_OUTPUT_DIR) + "/sensors_window.png";
    EXPECT_TRUE(sw->grab().toImage().save(QString::fromStdString(path), "PNG"));
}

// ---- The real program ------------------------------------------------------------------------

namespace {

// Counts the control ticks of the program: the timeouts of its 998-ms timer.
class TickCounter : public QObject {
public:
    int ticks = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Timer) {
            auto* t = qobject_cast<QTimer*>(o);
            if (t && t->interval() == kControlTickMs && static_cast<QTimerEvent*>(e)->timerId() == t->timerId())
                ++ticks;
        }
        return false;
    }
};

// A role given with the mouse in the program's window; a question is answered Yes.
void GiveRoleInProgram(SensorsWindow* sw, int row, int role) {
    RightClickRow(sw->form().list, row);
    auto box = AnswerNextBox(QMessageBox::Yes);
    PickRole(sw->roleMenu(), role);
    QApplication::processEvents();
}

}  // namespace

TEST(SensorsWindowProgram, FromAnEmptyTableToSixRoleSensorsOnTheMainWindow) {
    TempDir dir;
    auto bus = std::make_shared<owsim::Bus>();
    std::vector<double> temps = {21.5, 22.5, 78.5, 96.0, 28.5, 54.0};
    for (double t : temps) bus->SetTemperature(bus->AddDevice(Model::DS18B20), t);
    {
        Application app(dir.path());
        app.UseSerialOpener(owsim::MakeOpener(bus, "COM1"));
        ASSERT_TRUE(app.Start());
        MainWindow* w = app.window();
        EXPECT_EQ(Str(w->form().temp[RoleColumn]->text()), "Нет данных");

        w->mainSensorsAction()->trigger();
        SensorsWindow* sw = w->sensorsWindow();
        ASSERT_NE(sw, nullptr);
        EXPECT_EQ(sw->form().list->rowCount(), 0);
        QComboBox* port = sw->form().port;
        port->setFocus();
        QTest::keyClick(port, Qt::Key_Down);
        ASSERT_EQ(Str(port->currentText()), "COM1");
        // A search asked for in the same cycle would run before the reopen, on no port.
        ASSERT_TRUE(RunUntil([&] { return app.plant().ProgVar.Sensors.PortID != 0; }, 5000ms));
        QTest::mouseClick(sw->form().search, Qt::LeftButton);
        ASSERT_TRUE(RunUntil([&] { return sw->form().list->rowCount() == 6; }, 10000ms));
        // Rows come in search order, not bus order: find each device's row.
        for (int r = RoleSafety1; r <= RoleSensor6; ++r) {
            const QString id = QString::fromStdString(SensorIdText(bus->Rom(r - 1)));
            int row = -1;
            for (int i = 0; i < 6; ++i)
                if (sw->form().list->item(i, ColId)->text() == id) row = i;
            ASSERT_GE(row, 0);
            RightClickRow(sw->form().list, row);
            PickRole(sw->roleMenu(), r);
        }
        // The window reads the new sensors before any has a role: the operator sees them live.
        auto rowsLive = [&] {
            for (int i = 0; i < 6; ++i)
                if (!sw->form().list->item(i, ColTemp)->text().endsWith(QStringLiteral(" °C"))) return false;
            return true;
        };
        ASSERT_TRUE(RunUntil(rowsLive, 5000ms));

        TickCounter ticks;
        qApp->installEventFilter(&ticks);
        QTest::mouseClick(sw->form().ok, Qt::LeftButton);
        EXPECT_EQ(w->sensorsWindow(), nullptr);
        // The program saves on its saver thread.
        ASSERT_TRUE(RunUntil([&] { return app.plant().settingsSaver->WaitIdle(0ms); }, 5000ms));

        const std::string ini = ReadFileBytes(dir / "Setting.ini");
        Plant saved;
        saved.ProgramDir = dir.path();
        LoadSettings(saved);
        EXPECT_EQ(saved.Settings.NumPort, 1);
        ASSERT_EQ(saved.Settings.Sensors.size(), 6u) << ini;
        for (const StoredSensor& s : saved.Settings.Sensors) {
            int dev = -1;
            for (int i = 0; i < 6; ++i)
                if (bus->Id(i) == s.ID) dev = i;
            ASSERT_GE(dev, 0);
            EXPECT_EQ(s.Use, dev + 1);
        }

        auto allShown = [&] {
            for (int r = RoleSafety1; r <= RoleSensor6; ++r)
                if (Str(w->form().temp[static_cast<size_t>(r)]->text()) != TenthsText(int(temps[r - 1] * 10)) + " °C")
                    return false;
            return true;
        };
        RunUntil([&] { return allShown() || ticks.ticks >= 2; }, 5000ms);
        qApp->removeEventFilter(&ticks);
        EXPECT_LE(ticks.ticks, 2);
        for (int r = RoleSafety1; r <= RoleSensor6; ++r)
            EXPECT_EQ(Str(w->form().temp[static_cast<size_t>(r)]->text()), TenthsText(int(temps[r - 1] * 10)) + " °C")
                << "role " << r;
        app.window()->close();
        app.Shutdown();
    }
}

TEST(SensorsWindowProgram, ASearchStillOnTheBusWhenCancelIsPressedChangesNoRole) {
    TempDir dir;
    // COM1: the plant's two sensors; COM2, tried out in the window: a stranger, on a slow adapter
    // (8 ms echoes) so that the search is still running when Cancel is pressed.
    auto plant = std::make_shared<owsim::Bus>();
    const int a = plant->AddDevice(Model::DS18B20);
    const int b = plant->AddDevice(Model::DS18B20);
    plant->SetTemperature(a, 78.5);
    plant->SetTemperature(b, 96.0);
    auto other = std::make_shared<owsim::Bus>();
    other->AddDevice(Model::DS18B20, 0x0000DEAD0001);  // not a copy of a plant's serial
    owsim::Faults slow;
    slow.EchoDelayMs = 8;
    other->SetFaults(slow);
    owsim::PortOptions realTime;
    realTime.RealTime = true;
    auto onPlant = owsim::MakeOpener(plant, "COM1");
    auto onOther = owsim::MakeOpener(other, "COM2", realTime);
    auto opener = [&](const std::string& name, const SerialSettings& s) -> std::unique_ptr<SerialPort> {
        return name == "COM2" ? onOther(name, s) : onPlant(name, s);
    };
    {
        Plant seed;
        seed.ProgramDir = dir.path();
        seed.Settings.NumPort = 1;
        seed.Settings.Sensors = {{plant->Id(a), RoleColumn}, {plant->Id(b), RoleStillPot}};
        ASSERT_TRUE(SaveSettings(seed));
    }
    const std::string file = ReadFileBytes(dir / "Setting.ini");
    {
        Application app(dir.path());
        app.UseSerialOpener(opener);
        ASSERT_TRUE(app.Start());
        MainWindow* w = app.window();
        Plant& p = app.plant();
        auto fieldsShowThePlant = [&] {
            return Str(w->form().temp[RoleColumn]->text()) == "78.5 °C" &&
                   Str(w->form().temp[RoleStillPot]->text()) == "96.0 °C";
        };
        ASSERT_TRUE(RunUntil(fieldsShowThePlant, 5000ms));

        w->mainSensorsAction()->trigger();
        SensorsWindow* sw = w->sensorsWindow();
        ASSERT_NE(sw, nullptr);
        GiveRoleInProgram(sw, 1, RoleColumn);  // pending only; Cancel must undo it
        QComboBox* port = sw->form().port;
        port->setFocus();
        QTest::keyClick(port, Qt::Key_Down);
        ASSERT_EQ(Str(port->currentText()), "COM2");
        // A search asked for before the reopen would still run on COM1.
        ASSERT_TRUE(RunUntil([&] { return other->Trace().Opens > 0; }, 5000ms));
        RunUntil([] { return false; }, 1200ms);
        QTest::mouseClick(sw->form().search, Qt::LeftButton);
        auto searchTaken = [&] {
            std::lock_guard<std::mutex> lk(app.exchange().Mutex);
            return !(app.exchange().Flags & ReqSearch);
        };
        ASSERT_TRUE(RunUntil(searchTaken, 5000ms));
        QTest::mouseClick(sw->form().cancel, Qt::LeftButton);
        EXPECT_EQ(w->sensorsWindow(), nullptr);

        // The search ends on the port it started on and its result comes after the Cancel, or,
        // still under way when the port changes back, it is dropped: either way nothing of it
        // changes a role.
        ASSERT_TRUE(RunUntil(fieldsShowThePlant, 20000ms)) << ReadFileBytes(p.ProgVar.LogInfo_FileName);
        RunUntil([] { return false; }, 1500ms);  // any late hand-over and merge
        for (const SensorParam& s : p.ProgVar.Sensors.Sensor) {
            if (s.ID == plant->Id(a)) EXPECT_EQ(s.Use, RoleColumn);
            else if (s.ID == plant->Id(b)) EXPECT_EQ(s.Use, RoleStillPot);
            else EXPECT_EQ(s.Use, RoleNone) << "a device of the other port took a role";
        }
        EXPECT_EQ(ReadFileBytes(dir / "Setting.ini"), file);
        EXPECT_EQ(p.Settings.NumPort, 1);
        ASSERT_TRUE(RunUntil(fieldsShowThePlant, 5000ms)) << "the configured port is back";

        // Opened again, the window lists every device once.
        w->mainSensorsAction()->trigger();
        sw = w->sensorsWindow();
        ASSERT_NE(sw, nullptr);
        std::set<QString> ids;
        for (int i = 0; i < sw->form().list->rowCount(); ++i) ids.insert(sw->form().list->item(i, ColId)->text());
        EXPECT_EQ(ids.size(), static_cast<size_t>(sw->form().list->rowCount()));
        EXPECT_TRUE(ids.count(QString::fromStdString(SensorIdText(plant->Rom(a)))));
        app.window()->close();
        app.Shutdown();
    }
}

namespace {

struct PickCase {
    const char* name;
    int devices;  // on COM1: six role sensors and the rest without a role
    int known;    // of them in the settings (the others are new to the search)
    int echoMs;   // the adapter's latency
};
void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PickThenSearchProgram : public ::testing::TestWithParam<PickCase> {};

// The operator's order in the program's own sensors window: a port picked in the list, then
// "Поиск датчиков" at once. The search runs in passes between the polls: the role sensors keep
// being read, no alarm, and then the window stays open on every device polled.
TEST_P(PickThenSearchProgram, TheRoleSensorsAreReadThroughoutAndNoAlarmIsRaised) {
    const PickCase& c = GetParam();
    TempDir dir;
    auto bus = std::make_shared<owsim::Bus>();
    for (int i = 0; i < c.devices; ++i) bus->SetTemperature(bus->AddDevice(Model::DS18B20), i < 6 ? 25.0 : 30.0);
    owsim::Faults slow;
    slow.EchoDelayMs = uint32_t(c.echoMs);
    bus->SetFaults(slow);
    owsim::PortOptions realTime;
    realTime.RealTime = true;
    {
        Plant seed;
        seed.ProgramDir = dir.path();
        seed.Settings.NumPort = 1;
        for (int i = 0; i < c.known; ++i) seed.Settings.Sensors.push_back({bus->Id(i), uint8_t(i < 6 ? i + 1 : RoleNone)});
        ASSERT_TRUE(SaveSettings(seed));
    }
    Application app(dir.path());
    app.UseSerialOpener(owsim::MakeOpener(bus, "COM1", realTime));
    ASSERT_TRUE(app.Start());
    MainWindow* w = app.window();
    Plant& p = app.plant();
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> fresh(7, Clock::now());
    double longestGapS = 0;
    auto watch = [&] {
        const auto now = Clock::now();
        for (int r = RoleSafety1; r <= RoleSensor6; ++r) {
            const SensorParam* s = FindByRole(p.ProgVar, r);
            if (s && (s->Flag & SensorUpdated)) fresh[size_t(r)] = now;
            longestGapS = std::max(longestGapS, std::chrono::duration<double>(now - fresh[size_t(r)]).count());
        }
    };
    auto allCurrent = [&] {
        for (int r = RoleSafety1; r <= RoleSensor6; ++r)
            if (!SensorCurrent(FindByRole(p.ProgVar, r))) return false;
        return true;
    };
    ASSERT_TRUE(RunUntil(allCurrent, 15000ms));

    w->mainSensorsAction()->trigger();
    SensorsWindow* sw = w->sensorsWindow();
    ASSERT_NE(sw, nullptr);
    QComboBox* port = sw->form().port;
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Down);  // COM2, nothing there
    QTest::keyClick(port, Qt::Key_Up);    // back to COM1
    ASSERT_EQ(Str(port->currentText()), "COM1");
    QTest::mouseClick(sw->form().search, Qt::LeftButton);
    std::fill(fresh.begin(), fresh.end(), Clock::now());
    longestGapS = 0;
    const std::string done = SearchCountMessage(size_t(c.devices));
    auto logged = [&](const std::string& text) {
        return ReadFileBytes(p.ProgVar.LogInfo_FileName).find(text) != std::string::npos;
    };
    ASSERT_TRUE(RunUntil(
        [&] {
            watch();
            return logged(done);
        },
        150000ms));
    ASSERT_TRUE(RunUntil([&] { return sw->form().list->rowCount() == c.devices; }, 5000ms));
    // The window stays open: every device is polled now, the role sensors first.
    RunUntil(
        [&] {
            watch();
            return false;
        },
        8000ms);
    EXPECT_LE(longestGapS, 5.0) << "a role sensor went unread";
    EXPECT_EQ(p.ProgVar.Logic.Alarm, 0);
    EXPECT_FALSE(logged("Обнаружена ошибка датчика")) << ReadFileBytes(p.ProgVar.LogInfo_FileName);
    int unread = 0;
    for (const SensorParam& s : p.ProgVar.Sensors.Sensor)
        if (s.Termo != 250 && s.Termo != 300) ++unread;
    EXPECT_LE(unread, c.devices / 2) << "the others are read in turn";
    sw->close();
    app.window()->close();
    app.Shutdown();
}

const PickCase kPicks[] = {
    {"TwentyDevicesOnA16msAdapter", 20, 6, 16},
    {"SixtyKnownDevicesOnA4msAdapter", 60, 60, 4},
};

INSTANTIATE_TEST_SUITE_P(SensorsWindowProgram, PickThenSearchProgram, ::testing::ValuesIn(kPicks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
