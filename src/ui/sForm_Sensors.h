// The sensors window: the port of the 1-Wire bus, the bus search, the roles of the sensors and
// the removal of missing ones. Layout (one table), the report list, and the window with its
// handlers; the table operations themselves live in sensors/Sensor.h.
#pragma once

#include <QPointer>
#include <QTableWidget>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ConstStruct.h"

struct Plant;
struct SensorExchange;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

// Title of the window and of every message box it raises.
inline constexpr const char* kSensorsTitle = "Настройки датчиков температуры";
// Inner size of the window.
inline constexpr int kSensorsWidth = 472;
inline constexpr int kSensorsHeight = 272;
// Port list: "Не выбран", then COM1 .. COM10; the item index is the port number.
inline constexpr int kPortItems = 11;

// Columns of the sensor list.
enum SensorColumn : int { ColId,
                          ColRole,
                          ColTemp,
                          kSensorColumns };

// Texts of the list, by row.
// "28-0000003D2C1B-7F": family, the six serial bytes from the last received to the first, CRC.
std::string SensorIdText(const OW_SN& sn);
// "Датчик 3 (д. Колонна)"; "Не используется" for 0 and for anything outside 1..6.
std::string RoleListText(int role);
// Column "Текущая температура" for a sensor, given whether the bus port is open. False: no
// reading has come since the sensor was listed or went stale; the cell keeps what it shows (an
// empty cell for a sensor never read, never a "0.0 °C" it did not measure).
bool SensorTempText(const SensorParam& s, bool portOpen, std::string& text);

// The report list: grid lines, whole-row single selection that stays highlighted without the
// focus, and the full text of a cell too narrow for it as a tip. A right click first selects the
// row under the mouse (or clears the selection over empty space), then asks for the menu.
class SensorList : public QTableWidget {
    Q_OBJECT
public:
    explicit SensorList(QWidget* parent = nullptr);
    // True when the cell's text does not fit its column.
    bool CellTruncated(const QModelIndex& index) const;
    // The selected row, or -1.
    int SelectedRow() const;

signals:
    // Right click or the keyboard's menu key: the selected row (-1 for none), where to show a menu.
    void menuRequested(int row, const QPoint& globalPos);

protected:
    bool viewportEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
};

struct SensorsForm {
    QLabel* portLabel = nullptr;
    QComboBox* port = nullptr;
    QPushButton* search = nullptr;
    QPushButton* remove = nullptr;  // "Удалить не найденные"
    SensorList* list = nullptr;
    QCheckBox* serial = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* apply = nullptr;
};

// Creates every control of the window inside `content` (kSensorsWidth x kSensorsHeight).
void BuildSensorsForm(QWidget* content, SensorsForm& f);

// The window. Made hidden by the main window, prepared, then shown; it deletes itself when it
// closes. OK, Cancel and the close box mark it closed for the program (SensorsWindowOpen and the
// thread's poll-all); the main window marks it open.
class SensorsWindow : public QWidget {
    Q_OBJECT
public:
    SensorsWindow(Plant& plant, SensorExchange& exchange, QWidget* owner);

    // Port list item, list, check box and delete button from the program state.
    void Prepare();
    // Rows follow the working table (appended with the sensor's role, removed from the end), and
    // every cell is written from it. Does nothing once the window is marked closed.
    void FillList();
    // Enabled while some sensor of the working table is marked not found.
    void UpdateDeleteButton();
    // Places the window on the centre of its owner.
    void CentreOnOwner();

    SensorsForm& form() { return form_; }
    QMenu* roleMenu() const { return roleMenu_; }
    const std::vector<uint8_t>& PendingRoles() const { return pending_; }
    int RememberedRow() const { return remembered_; }
    // OK, Cancel or the close box has run: the window is on its way out.
    bool Closed() const { return closed_; }

protected:
    // The close box: as "Отмена".
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void BuildRoleMenu();
    void OnPortPicked(int index);
    void OnSearch();
    void OnRemoveMissing();
    void OnListMenu(int row, const QPoint& globalPos);
    void OnRoleItem(uint8_t role);
    void OnOk();
    void OnApply();
    void OnCancel();
    void Apply();
    // Close-marking: the program and the thread learn that the window is gone.
    void MarkClosed();
    void Finish();
    bool Ask(const std::string& question);
    void Warn(const std::string& text);

    Plant& plant_;
    SensorExchange& exchange_;
    SensorsForm form_;
    QMenu* roleMenu_ = nullptr;
    QAction* roleItem_[kRoleCount] = {};
    std::vector<uint8_t> pending_;  // pending role of row i, for sensor i
    int remembered_ = -1;           // the row whose role menu shows
    bool closed_ = false;           // OK / Cancel / close box done: the rest is only Qt's close
};
