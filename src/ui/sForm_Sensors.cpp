/*
 * Builds the sensor settings dialog from a constant layout table, fills its list from the
 * program's working sensor table and turns the operator's actions into calls on that table. Role
 * choices collect in pending_, a vector parallel to the table; SyncPendingRoles runs before each
 * use of it, because the table can change size between events. A picked port goes to ChoosePort at
 * once, while roles and the serial flag wait for Apply. Prepare loads the controls before showing,
 * and FillList then refreshes the rows. Every way out sets closed_, which stops later refreshes
 * and a second closing.
 */
#include "ui/sForm_Sensors.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QWheelEvent>

#include <cstdio>

#include "control/logic.h"
#include "core/Plant.h"
#include "core/Settings.h"
#include "sensors/Sensor.h"
#include "ui/UiSetup.h"
#include "ui/Widgets.h"

namespace {

// Selects the widget class that Make creates for a row of the layout table.
enum class Kind { Label,
                  PortList,
                  Button,
                  List,
                  CheckBox };

// Which SensorsForm member a control fills.
enum Slot { PortLabel,
            Port,
            Search,
            Remove,
            List,
            Serial,
            Ok,
            Cancel,
            ApplyBtn };

// One control of the window: position and size in pixels relative to the content widget. text is
// UTF-8 and null for a control without a caption; tip is null for a control without a tool tip.
struct ControlRow {
    Kind kind;
    int x, y, w, h;
    const char* text;
    Slot slot;
    const char* tip;
};

// clang-format off
const ControlRow kControls[] = {
    {Kind::Label,    8,   16, 40,  16,  "Порт:",                Slot::PortLabel, nullptr},
    {Kind::PortList, 52,  12, 88,  20,  nullptr,                Slot::Port,      nullptr},
    {Kind::Button,   208, 8,  108, 24,  "Поиск датчиков",       Slot::Search,
     "Поиск датчиков температуры на выбранном COM порте"},
    {Kind::Button,   328, 8,  140, 24,  "Удалить не найденные", Slot::Remove,
     "Удалить все не найденные датчики из таблицы"},
    {Kind::List,     4,   40, 464, 200, nullptr,                Slot::List,      nullptr},
    {Kind::CheckBox, 4,   248, 220, 16, "Последовательный опрос датчиков", Slot::Serial,
     "Последовательный опрос позволяет снизить энергопотребление датчиков, но время опроса увеличится"},
    {Kind::Button,   236, 244, 72,  24, "ОК",                   Slot::Ok,        nullptr},
    {Kind::Button,   316, 244, 72,  24, "Отмена",               Slot::Cancel,    nullptr},
    {Kind::Button,   396, 244, 72,  24, "Применить",            Slot::ApplyBtn,  nullptr},
};
// clang-format on

struct ColumnRow {
    const char* title;
    int width;
};
// Row order must follow SensorColumn, since the same index addresses titles, widths and cells. The
// widths add up to 430 of the list's 464 pixels, which leaves 34 for the frame and a vertical
// scroll bar.
const ColumnRow kColumns[kSensorColumns] = {
    {"Идентификатор", 130},
    {"Назначение", 150},
    {"Текущая температура", 150},
};

constexpr const char* kAskRemove = "Удалить не найденные датчики?";
constexpr const char* kAskReassign = "Эта функция назначена другому датчику.\r\nПереназначить?";
constexpr const char* kNotTermo = "Это 1-Wire устройсво не является датчиком, совместимым с DS18B20.";

// The port list takes no wheel: a scroll passing over it would move the bus to another port at
// once, and with no port the port watch stops every column.
class PortList : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // Ignoring the event, rather than accepting it, lets Qt offer the scroll to the parent widget.
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

// Creates the widget of one layout row as a child of parent, which owns it from then on. Geometry
// and tool tip are set by BuildSensorsForm.
QWidget* Make(const ControlRow& c, QWidget* parent) {
    const QString text = c.text ? QString::fromUtf8(c.text) : QString();
    switch (c.kind) {
        case Kind::Label: {
            auto* l = new QLabel(text, parent);
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            return l;
        }
        case Kind::PortList: {
            auto* b = new PortList(parent);
            b->setEditable(false);
            // Takes index 0, so that the loop below puts COM1 at index 1 and COM10 at index 10.
            // The handlers use the index as the port number without converting it.
            b->addItem(QStringLiteral("Не выбран"));
            for (int n = 1; n < kPortItems; ++n) b->addItem(QStringLiteral("COM%1").arg(n));
            b->setMaxVisibleItems(kPortItems);
            return b;
        }
        case Kind::Button: {
            auto* b = new QPushButton(text, parent);
            b->setAutoDefault(false);
            return b;
        }
        case Kind::List:
            return new SensorList(parent);
        case Kind::CheckBox:
            return new QCheckBox(text, parent);
    }
    // BuildSensorsForm uses the result straight away, so each Kind needs its own case above.
    return nullptr;
}

// The casts are unchecked: a layout row's slot must name a member whose type fits the widget that
// Make creates for the row's Kind. A row with Kind::CheckBox, for example, may only go with
// Slot::Serial.
void Store(SensorsForm& f, Slot slot, QWidget* w) {
    switch (slot) {
        case Slot::PortLabel: f.portLabel = static_cast<QLabel*>(w); break;
        case Slot::Port: f.port = static_cast<QComboBox*>(w); break;
        case Slot::Search: f.search = static_cast<QPushButton*>(w); break;
        case Slot::Remove: f.remove = static_cast<QPushButton*>(w); break;
        case Slot::List: f.list = static_cast<SensorList*>(w); break;
        case Slot::Serial: f.serial = static_cast<QCheckBox*>(w); break;
        case Slot::Ok: f.ok = static_cast<QPushButton*>(w); break;
        case Slot::Cancel: f.cancel = static_cast<QPushButton*>(w); break;
        case Slot::ApplyBtn: f.apply = static_cast<QPushButton*>(w); break;
    }
}

// Writes one cell, creating its item on first use; the table widget then owns the item. The flags
// leave out editing, so the operator can select a cell but not change it.
void SetCell(QTableWidget* list, int row, int column, const QString& text) {
    QTableWidgetItem* it = list->item(row, column);
    if (!it) {
        it = new QTableWidgetItem(text);
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        list->setItem(row, column, it);
    } else if (it->text() != text) {
        it->setText(text);  // only on change: a live column must not repaint the list every second
    }
}

}  // namespace

// Number is printed from index 5 down to 0: with Number[0] = 1B, Number[1] = 2C, Number[2] = 3D
// and the rest zero, the middle part reads 0000003D2C1B. The text takes 18 characters and a
// terminator, within the 24 bytes of buf.
std::string SensorIdText(const OW_SN& sn) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X-%02X%02X%02X%02X%02X%02X-%02X", sn.Type, sn.Number[5], sn.Number[4],
                  sn.Number[3], sn.Number[2], sn.Number[1], sn.Number[0], sn.CRC);
    return buf;
}

// The range test comes first because role indexes kRoleNames below. RoleSensor6 is shown by its
// bare name; the roles before it get the "Датчик N (...)" form.
std::string RoleListText(int role) {
    if (role < RoleSafety1 || role > RoleSensor6) return kRoleNames[RoleNone];
    if (role == RoleSensor6) return kRoleNames[RoleSensor6];
    return "Датчик " + std::to_string(role) + " (" + kRoleNames[static_cast<size_t>(role)] + ")";
}

// The order of the tests decides which message wins. A closed port or a missing sensor hides
// everything else, and a read error is reported even if no reading has ever arrived. Only then
// does UpdateCount decide between a temperature and false, which leaves text untouched.
bool SensorTempText(const SensorParam& s, bool portOpen, std::string& text) {
    if (!portOpen || (s.Flag & SensorNotFound)) text = "Датчик не найден";
    else if (!(s.Flag & SensorTermo)) text = "Не является датчиком температуры или несовместим с DS18B20";
    else if (s.Flag & SensorError) text = "Ошибка чтения данных";
    else if (s.UpdateCount <= 0) return false;
    else text = TenthsText(s.Termo) + " °C";
    return true;
}

// ---- SensorList -------------------------------------------------------------------------------

SensorList::SensorList(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(kSensorColumns);
    QStringList titles;
    for (const ColumnRow& c : kColumns) titles << QString::fromUtf8(c.title);
    setHorizontalHeaderLabels(titles);
    for (int c = 0; c < kSensorColumns; ++c) setColumnWidth(c, kColumns[c].width);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setVisible(false);
    // Rows as tall as a desktop report list's, so that ten of them fit.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Follows the font in use: a font 13 pixels high gives rows of 17.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setCornerButtonEnabled(false);
    // Tab leaves the list for the next control (the arrows move within it): Qt's default walks
    // the cells and wraps, so the rest of the window could not be reached without a mouse.
    setTabKeyNavigation(false);
    // Keep the selected row highlighted while another control has the focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

// Compares the width the delegate asks for with the column's width: in a column of 130 pixels a
// cell needing 131 is cut, one needing 130 is not. The option is initialised from the view, so the
// hint uses the list's own font and wrapping.
bool SensorList::CellTruncated(const QModelIndex& index) const {
    if (!index.isValid()) return false;
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = visualRect(index);
    const int needed = itemDelegateForIndex(index)->sizeHint(opt, index).width();
    return needed > columnWidth(index.column());
}

// Single selection mode leaves at most one entry, so the first one is the answer.
int SensorList::SelectedRow() const {
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList{};
    return rows.isEmpty() ? -1 : rows.first().row();
}

bool SensorList::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        TipForCutCell(*this, e, [this](const QModelIndex& idx) { return CellTruncated(idx); });
        // Reported as handled whether or not the cell was cut, so the base class does not process
        // the tool tip event again.
        return true;
    }
    return QTableWidget::viewportEvent(e);
}

// Finds the row and the screen position for the menu, by a different route for mouse and keyboard.
// The signal goes out even with row -1, so the receiver has to check it.
void SensorList::contextMenuEvent(QContextMenuEvent* e) {
    QPoint global = e->globalPos();
    if (e->reason() == QContextMenuEvent::Mouse) {
        // The position is the viewport's here. The row under the mouse is the one meant.
        const QModelIndex idx = indexAt(e->pos());
        if (idx.isValid()) selectRow(idx.row());
        else clearSelection();
    } else {
        const int row = SelectedRow();
        if (row >= 0) {
            // From the keyboard the menu opens at the lower left of the selected row, 8 pixels in.
            // visualRect gives viewport coordinates, hence the mapping through viewport(). With no
            // selection the event's own position stays.
            const QRect r = visualRect(model()->index(row, 0));
            global = viewport()->mapToGlobal(QPoint(r.left() + 8, r.bottom()));
        }
    }
    e->accept();
    emit menuRequested(SelectedRow(), global);
}

// ---- Form -------------------------------------------------------------------------------------

void BuildSensorsForm(QWidget* content, SensorsForm& f) {
    // Qt's default Tab order follows creation order, so the order of rows in kControls is also the
    // order in which Tab visits the controls.
    for (const ControlRow& c : kControls) {
        QWidget* w = Make(c, content);
        w->setGeometry(c.x, c.y, c.w, c.h);
        if (c.tip) w->setToolTip(QString::fromUtf8(c.tip));
        Store(f, c.slot, w);
    }
}

// ---- Window -----------------------------------------------------------------------------------

SensorsWindow::SensorsWindow(Plant& plant, SensorExchange& exchange, QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      plant_(plant),
      exchange_(exchange) {
    // The window must be created with new, since Qt deletes it after an accepted close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(kSensorsTitle));
    // The desktop's dialog font (Tahoma 8 pt on Windows), which the layout's sizes are made for;
    // a Linux desktop's larger default would cut the buttons' texts. Without Tahoma, Liberation
    // Sans is the narrower of the fallbacks.
    const QString tahoma = QStringLiteral("Tahoma");
    setFont(QFont(LoadDisplayFont() == tahoma ? tahoma : QStringLiteral("Liberation Sans"), 8));
    setFixedSize(kSensorsWidth, kSensorsHeight);
    // Fills form_, whose pointers the connections below and the later handlers use unchecked.
    BuildSensorsForm(this, form_);
    BuildRoleMenu();

    // activated fires only when the operator picks an item, not on setCurrentIndex. Prepare can
    // therefore show the stored port without triggering ChoosePort.
    connect(form_.port, &QComboBox::activated, this, &SensorsWindow::OnPortPicked);
    connect(form_.search, &QPushButton::clicked, this, &SensorsWindow::OnSearch);
    connect(form_.remove, &QPushButton::clicked, this, &SensorsWindow::OnRemoveMissing);
    connect(form_.list, &SensorList::menuRequested, this, &SensorsWindow::OnListMenu);
    connect(form_.ok, &QPushButton::clicked, this, &SensorsWindow::OnOk);
    connect(form_.apply, &QPushButton::clicked, this, &SensorsWindow::OnApply);
    connect(form_.cancel, &QPushButton::clicked, this, &SensorsWindow::OnCancel);
}

// Builds one checkable item per role; the role number indexes kRoleNames and roleItem_ alike. Each
// connection captures its own copy of the role, so one handler serves the whole menu.
void SensorsWindow::BuildRoleMenu() {
    roleMenu_ = new QMenu(this);
    roleMenu_->setFont(font());  // a popup is a window of its own: the font is not passed on
    for (int r = RoleNone; r < kRoleCount; ++r) {
        QAction* a = roleMenu_->addAction(QString::fromUtf8(kRoleNames[static_cast<size_t>(r)]));
        a->setCheckable(true);
        roleItem_[r] = a;
        const auto role = static_cast<uint8_t>(r);
        connect(a, &QAction::triggered, this, [this, role] { OnRoleItem(role); });
        if (r == RoleNone) roleMenu_->addSeparator();
    }
}

void SensorsWindow::CentreOnOwner() {
    QWidget* owner = parentWidget();
    if (!owner) return;
    // Inside on inside: the frame is not known before the window is first shown.
    const QRect o = owner->geometry();
    // With the owner at left 100 and 1000 wide, this 472 wide window goes to 100 + (1000 - 472) /
    // 2 = 364.
    setGeometry(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2, width(), height());
}

void SensorsWindow::Prepare() {
    const int port = plant_.Settings.NumPort;
    // A stored port above 10 has no item and gives index -1, an empty selection, which Apply later
    // takes to mean "keep the stored number".
    form_.port->setCurrentIndex(port < kPortItems ? port : -1);
    // Fills nothing while SensorsWindowOpen is 0, so the window has to be marked open before
    // Prepare is called.
    FillList();
    form_.serial->setChecked(plant_.Settings.Serial != 0);
    UpdateDeleteButton();
    // The keyboard starts on the list: on the port list a stray arrow key would move the bus.
    form_.list->setFocus(Qt::OtherFocusReason);
}

void SensorsWindow::FillList() {
    if (closed_ || plant_.SensorsWindowOpen == 0) return;
    const std::vector<SensorParam>& table = plant_.ProgVar.Sensors.Sensor;
    SyncPendingRoles(table, pending_);
    SensorList* list = form_.list;
    // setRowCount adds and drops rows at the end only. OnRemoveMissing therefore takes out rows
    // from the middle itself before it calls FillList.
    if (list->rowCount() != static_cast<int>(table.size())) list->setRowCount(static_cast<int>(table.size()));
    const bool portOpen = plant_.ProgVar.Sensors.PortID != 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const int row = static_cast<int>(i);
        SetCell(list, row, ColId, QString::fromStdString(SensorIdText(table[i].SN)));
        SetCell(list, row, ColRole, QString::fromStdString(RoleListText(pending_[i])));
        std::string temp;
        if (SensorTempText(table[i], portOpen, temp)) SetCell(list, row, ColTemp, QString::fromStdString(temp));
        else if (!list->item(row, ColTemp)) SetCell(list, row, ColTemp, QString());
    }
}

void SensorsWindow::UpdateDeleteButton() { form_.remove->setEnabled(HasMissingSensors(plant_.ProgVar.Sensors.Sensor)); }

void SensorsWindow::OnPortPicked(int index) {
    // Index 0, "Не выбран", passes the test and is handed on as port 0.
    if (index < 0 || index >= kPortItems) return;
    ChoosePort(plant_, exchange_, static_cast<uint8_t>(index));
}

void SensorsWindow::OnSearch() { RequestSearch(plant_, exchange_); }

void SensorsWindow::OnRemoveMissing() {
    // The question runs an event loop in which the window can be closed, so closed_ is read after
    // the answer.
    if (!Ask(kAskRemove) || closed_) return;
    std::vector<SensorParam>& table = plant_.ProgVar.Sensors.Sensor;
    SyncPendingRoles(table, pending_);
    // Each row goes with its sensor, so the selection stays on the sensor it was on.
    for (int i = static_cast<int>(table.size()) - 1; i >= 0; --i)
        if ((table[static_cast<size_t>(i)].Flag & SensorNotFound) && i < form_.list->rowCount())
            form_.list->removeRow(i);
    // Must follow the loop, which needs the missing entries still in the table to find their rows.
    // With sensors 1 and 3 of 0..3 missing, row 3 goes first and then row 1; going downwards keeps
    // the indexes still to be visited valid.
    RemoveMissingSensors(plant_, pending_);
    // After the removal the old index could stand for another sensor; -1 makes OnRoleItem ignore a
    // late menu choice.
    remembered_ = -1;
    FillList();
    UpdateDeleteButton();
}

void SensorsWindow::OnListMenu(int row, const QPoint& globalPos) {
    const std::vector<SensorParam>& table = plant_.ProgVar.Sensors.Sensor;
    // Rejects -1 from a click on empty space, and a row the table does not have.
    if (row < 0 || row >= static_cast<int>(table.size())) return;
    SyncPendingRoles(table, pending_);
    if (!(table[static_cast<size_t>(row)].Flag & SensorTermo)) {
        Warn(kNotTermo);
        return;
    }
    // popup() returns at once and the choice arrives later in OnRoleItem, so the row has to be
    // kept until then.
    remembered_ = row;
    const uint8_t pending = pending_[static_cast<size_t>(row)];
    // Sets every mark anew, because Qt toggles a checkable item when it is clicked, even if the
    // role was then refused.
    for (int r = RoleNone; r < kRoleCount; ++r) roleItem_[r]->setChecked(r == pending);
    roleMenu_->popup(globalPos);
}

void SensorsWindow::OnRoleItem(uint8_t role) {
    if (remembered_ < 0) return;
    const std::vector<SensorParam>& table = plant_.ProgVar.Sensors.Sensor;
    SyncPendingRoles(table, pending_);
    const auto row = static_cast<size_t>(remembered_);
    // Checks against the pending roles, so a conflict with a choice not yet applied is found too.
    // The first two results end the handler with nothing assigned; AskToReassign goes on only
    // after a Yes.
    switch (CheckRoleAssignment(table, pending_, row, role)) {
        case RoleCheck::NoRow:
        case RoleCheck::NotTermoSensor:
            return;
        case RoleCheck::AskToReassign:
            if (!Ask(kAskReassign) || closed_) return;
            break;
        case RoleCheck::Accept:
            break;
    }
    // The question box runs the event loop: the table may have grown meanwhile, never shrunk.
    SyncPendingRoles(plant_.ProgVar.Sensors.Sensor, pending_);
    AssignRole(plant_.ProgVar.Sensors.Sensor, pending_, row, role);
    // Rewrites all rows, since a reassignment concerns the sensor that held the role as well as
    // the chosen one.
    FillList();
}

// Hands port, roles and serial flag to the program but does not save; OnOk and OnApply call
// SaveSettings afterwards.
void SensorsWindow::Apply() {
    const int index = form_.port->currentIndex();
    // A port number the list cannot show (a hand-edited file) stays as it is.
    const uint8_t port = index >= 0 ? static_cast<uint8_t>(index) : plant_.Settings.NumPort;
    SyncPendingRoles(plant_.ProgVar.Sensors.Sensor, pending_);
    ApplySensorTable(plant_, exchange_, pending_, port, form_.serial->isChecked());
}

void SensorsWindow::MarkClosed() { SetSensorsWindowOpen(plant_, exchange_, false); }

void SensorsWindow::OnOk() {
    if (closed_) return;
    // OK marks the window closed, applies, saves and only then finishes; saving before Apply would
    // miss the changes just made.
    MarkClosed();
    Apply();
    SaveSettings(plant_);  // a failure is reported there; the window closes all the same
    Finish();
}

void SensorsWindow::OnApply() {
    if (closed_) return;
    // Same steps as OnOk without the closing, so the window and its pending roles stay in use.
    Apply();
    SaveSettings(plant_);
}

void SensorsWindow::OnCancel() {
    // Keeps RevertSensorTable from running again for a window already on its way out.
    if (closed_) return;
    MarkClosed();
    RevertSensorTable(plant_, exchange_);
    Finish();
}

void SensorsWindow::Finish() {
    // Must be set before close(), which calls closeEvent directly: with closed_ still false,
    // closeEvent would run RevertSensorTable straight after OnOk had applied the changes.
    closed_ = true;
    remembered_ = -1;
    roleMenu_->hide();
    close();
}

// Escape is "Отмена", as in any dialog (the role menu and the port list's popup take their own
// Escape first).
void SensorsWindow::keyPressEvent(QKeyEvent* e) {
    // A plain QWidget has no built-in meaning for Escape, unlike QDialog. Only the bare key
    // cancels; with a modifier it goes to the base class.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        OnCancel();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SensorsWindow::closeEvent(QCloseEvent* e) {
    // True for the close box or a close by the system; after Finish the flag is already set and
    // the event is only accepted. The cancel steps are repeated here instead of calling OnCancel,
    // whose Finish would call close() from inside a close.
    if (!closed_) {
        MarkClosed();
        RevertSensorTable(plant_, exchange_);
        closed_ = true;
        remembered_ = -1;
        roleMenu_->hide();
    }
    e->accept();
}

// Blocks its caller but not the program: exec runs a nested event loop, so the sensor table and
// closed_ may differ when it returns, and callers check them again. Enter on the default button
// and Escape both give false.
bool SensorsWindow::Ask(const std::string& question) {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kSensorsTitle), QString::fromStdString(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Returns once the box is dismissed; OnListMenu leaves right after it and so has no state to check
// again.
void SensorsWindow::Warn(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kSensorsTitle), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    box.exec();
}
