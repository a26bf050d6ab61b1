// The operator's main window. It implements the display seam: the controllers and the log
// reach the screen only through it. Layout: MainForm; handlers and display operations: WinFunct.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "core/Display.h"
#include "ui/MainForm.h"

struct Plant;
struct GraphModule;
struct GraphParams;
struct SensorExchange;
class SensorsWindow;
class QAction;
class QMenu;
class QtGraphScrollBar;
class SettingsWindow;

class MainWindow : public QMainWindow, public PlantDisplay {
    Q_OBJECT
public:
    explicit MainWindow(Plant& plant, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Display
    void SetLamp(int index, int state) override;
    void UpdateColumnButtons(int column, uint8_t state) override;
    void ShowTemperatures() override;
    void RefreshSensorsWindow() override;
    void SetText(DisplayText field, const std::string& text) override;
    std::string Text(DisplayText field) const override;
    void ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) override;
    void AppendLogLine(const std::string& line, uint8_t level) override;
    void ScrollLogToEnd() override;

    // The six threshold spin boxes from the settings (start-up, after the settings are read).
    void ShowThresholds();

    // Start-up: GraphInit on this window's canvas and scroll bar. `params` brings the font,
    // log callback, clock and program folder; the canvas size, redraw notice and scroll bar
    // are filled in here. On success the canvas shows the graph's image, the scroll bar's
    // moves go to GraphOnScroll and the graph menu's auto-scroll hands the graph its style.
    // Either may be destroyed first: what the graph keeps of the window turns into no-ops
    // once the window is gone; call DetachGraph before the graph module goes away.
    bool InitGraph(GraphModule& graph, GraphParams params);
    // Shut-down: the window stops using the graph module and the module stops drawing here.
    void DetachGraph();
    // Hands the graph its style from the settings (start-up, auto-scroll toggle, settings OK).
    void HandGraphStyle();
    // GraphRedraw, once the graph is there.
    void RedrawGraph();

    // Opens the settings window, or brings it to the front (tab as settingsRequested says).
    void OpenSettingsWindow(int tab);
    // The open settings window, or nullptr.
    SettingsWindow* settingsWindow() const;

    // Start-up: the record shared with the acquisition thread, which the sensors window talks
    // to. Until it is given, "Датчики" does nothing.
    void AttachSensors(SensorExchange* exchange) { exchange_ = exchange; }
    // "Настройки / Датчики": brings an open sensors window to the front, or makes, prepares and
    // shows a new one (the program and the thread learn that it is open).
    void OpenSensorsWindow();
    // The open sensors window, or nullptr.
    SensorsWindow* sensorsWindow() const;

    MainForm& form() { return form_; }
    QMenu* graphMenu() const { return graphMenu_; }
    QMenu* logMenu() const { return logMenu_; }
    QAction* mainSettingsAction() const { return mainSettings_; }
    QAction* mainSensorsAction() const { return mainSensors_; }

    // Tabs of the settings window the popup menus ask for.
    enum SettingsTab { KeepTab = -1,
                       GraphTab,
                       LogTab };

signals:
    // The settings window is to be opened (and switched to a tab unless KeepTab).
    void settingsRequested(int tab);
    void sensorsRequested();
    // An auto-scroll setting was toggled from a popup menu (an open settings window follows it).
    void graphAutoScrollChanged(bool on);
    void logAutoScrollChanged(bool on);

public:
    // Start-up, before the window is first shown: on a screen too small for the fixed layout the
    // content scrolls inside a window that fits the screen.
    void FitToScreen();

protected:
    // Closing the main window ends the program, whatever other window is open.
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildMenus();
    void PlaceFrameAtTopLeft();
    void ConnectControls();
    void ShowGraphMenu(const QPoint& globalPos);
    void ShowLogMenu(const QPoint& globalPos);

    Plant& plant_;
    MainForm form_;
    GraphModule* graph_ = nullptr;
    std::shared_ptr<QtGraphScrollBar> graphScroll_;
    QMenu* graphMenu_ = nullptr;
    QMenu* logMenu_ = nullptr;
    QAction* graphAutoScroll_ = nullptr;
    QAction* logAutoScroll_ = nullptr;
    QAction* mainSettings_ = nullptr;
    QAction* mainSensors_ = nullptr;
    QPointer<SettingsWindow> settingsWindow_;
    SensorExchange* exchange_ = nullptr;
    QPointer<SensorsWindow> sensors_;
};
