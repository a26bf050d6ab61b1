#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include "core/Plant.h"
#include "graph/Graph.h"
#include "sensors/Sensor.h"
#include "ui/Resources.h"
#include "ui/SettingsWindow.h"
#include "ui/Widgets.h"
#include "ui/WinFunct.h"
#include "ui/sForm_Sensors.h"

MainWindow::MainWindow(Plant& plant, QWidget* parent) : QMainWindow(parent), plant_(plant) {
    setWindowTitle(QString::fromUtf8(kProductTitle));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    auto* content = new QWidget(this);
    setCentralWidget(content);
    BuildMainForm(content, form_);
    BuildMenus();
    // The menu bar's height would follow its font (19 or 20 px): the window is laid out for 20.
    menuBar()->setFixedHeight(kMenuBarHeight);
    ConnectControls();
    // Start with the keyboard on the message list: a stray arrow key must not move a threshold.
    form_.log->setFocus(Qt::OtherFocusReason);
    // The content keeps its size whatever height the menu bar takes: the window is fixed to it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    PlaceFrameAtTopLeft();
}

// The frame, title bar included, goes to the screen's top-left corner. Qt's own move() of a
// window not yet shown places the client area there and asks the window manager for static
// gravity, which leaves the title bar above the screen: no title, no minimise or close box, no
// way to move the window. The frame position is given as the native window is first shown,
// when it decides the gravity it asks for; after that the operator may move the window.
void MainWindow::PlaceFrameAtTopLeft() {
    create();
    if (QWindow* w = windowHandle()) w->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Show && watched == windowHandle()) {
        windowHandle()->removeEventFilter(this);
        windowHandle()->setFramePosition(QPoint(0, 0));
    }
    return QMainWindow::eventFilter(watched, e);
}

// The fixed layout is larger than some screens: 1004 x 684 at a scale factor of 1.5 takes
// 1506 x 1026 device pixels, more than a 1280 x 800 screen. There the content scrolls inside a
// window that fits the screen's free area, so the graph and the message list stay reachable.
// Room is kept for the window manager's frame, not known before the window is shown.
void MainWindow::FitToScreen() {
    const QScreen* s = screen();
    if (!s || qobject_cast<QScrollArea*>(centralWidget())) return;
    constexpr int kFrameRoomWidth = 16, kFrameRoomHeight = 48;
    const QRect avail = s->availableGeometry();
    const QSize need(kContentWidth, kContentHeight + kMenuBarHeight);
    const QSize room(avail.width() - kFrameRoomWidth, avail.height() - kFrameRoomHeight);
    if (need.width() <= room.width() && need.height() <= room.height()) return;
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(takeCentralWidget());
    setCentralWidget(scroll);
    layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    setFixedSize(need.boundedTo(room));
}

void MainWindow::closeEvent(QCloseEvent* e) {
    QMainWindow::closeEvent(e);
    if (e->isAccepted()) QCoreApplication::quit();
}

// The graph module may already be gone here: leave it alone (see InitGraph).
MainWindow::~MainWindow() = default;

bool MainWindow::InitGraph(GraphModule& graph, GraphParams params) {
    DetachGraph();
    graphScroll_ = std::make_shared<QtGraphScrollBar>(form_.graphScroll);
    const QSize size = form_.graph->CanvasSize();
    params.CanvasWidth = size.width();
    params.CanvasHeight = size.height();
    // The day's images are as high as the canvas widget, its frame included.
    params.ExportHeight = form_.graph->height();
    // The notice keeps the scroll adapter alive as long as the module holds it, and both check
    // that their widgets still exist.
    QPointer<GraphCanvas> canvas = form_.graph;
    std::shared_ptr<QtGraphScrollBar> keep = graphScroll_;
    params.CanvasChanged = [canvas, keep] {
        if (canvas) canvas->update(canvas->contentsRect());
    };
    params.ScrollBar = graphScroll_.get();
    if (!GraphInit(graph, params)) return false;
    graph_ = &graph;
    form_.graph->SetSource(&GraphCanvasImage(graph));
    connect(form_.graphScroll, &QScrollBar::valueChanged, this, [this] {
        if (graph_) GraphOnScroll(*graph_);
    });
    return true;
}

void MainWindow::DetachGraph() {
    if (!graph_) return;
    disconnect(form_.graphScroll, &QScrollBar::valueChanged, this, nullptr);
    form_.graph->SetSource(nullptr);
    graph_->ScrollBar = nullptr;
    graph_->CanvasChanged = nullptr;
    graph_ = nullptr;
}

void MainWindow::HandGraphStyle() {
    if (graph_) GraphSetStyle(*graph_, GraphStyleFromSettings(plant_.Settings));
}

void MainWindow::RedrawGraph() {
    if (graph_) GraphRedraw(*graph_);
}

void MainWindow::OpenSettingsWindow(int tab) {
    const int page = tab == GraphTab ? PageGraph : tab == LogTab ? PageLog
                                                                 : -1;
    // After OK or Apply the graph takes the new style, and the thresholds shown here are the
    // ones in force.
    SettingsWindow::Open(
        settingsWindow_, plant_, [this] {
            HandGraphStyle();
            RedrawGraph();
            ShowThresholds();
        },
        this, page);
}

SettingsWindow* MainWindow::settingsWindow() const {
    return settingsWindow_ && !settingsWindow_->IsClosed() ? settingsWindow_.data() : nullptr;
}

void MainWindow::BuildMenus() {
    QMenu* m = menuBar()->addMenu(QStringLiteral("Настройки"));
    mainSettings_ = m->addAction(QStringLiteral("Основные"));
    mainSensors_ = m->addAction(QStringLiteral("Датчики"));
    connect(mainSettings_, &QAction::triggered, this, [this] { emit settingsRequested(KeepTab); });
    connect(mainSensors_, &QAction::triggered, this, [this] { emit sensorsRequested(); });
    connect(this, &MainWindow::sensorsRequested, this, &MainWindow::OpenSensorsWindow);

    graphMenu_ = new QMenu(this);
    QAction* gs = graphMenu_->addAction(QStringLiteral("Настройки"));
    graphMenu_->addSeparator();
    graphAutoScroll_ = graphMenu_->addAction(QStringLiteral("Автопрокрутка"));
    graphAutoScroll_->setCheckable(true);
    connect(gs, &QAction::triggered, this, [this] { emit settingsRequested(GraphTab); });
    connect(this, &MainWindow::settingsRequested, this, &MainWindow::OpenSettingsWindow);
    connect(this, &MainWindow::graphAutoScrollChanged, this, [this](bool on) {
        if (SettingsWindow* s = settingsWindow()) s->SetGraphAutoScroll(on);
    });
    connect(this, &MainWindow::logAutoScrollChanged, this, [this](bool on) {
        if (SettingsWindow* s = settingsWindow()) s->SetLogAutoScroll(on);
    });
    // Qt flips the check mark before reporting: the new value is the opposite of the old mark.
    connect(graphAutoScroll_, &QAction::triggered, this, [this](bool on) {
        OnGraphAutoScroll(plant_, on);
        HandGraphStyle();
        emit graphAutoScrollChanged(on);
    });

    logMenu_ = new QMenu(this);
    QAction* ls = logMenu_->addAction(QStringLiteral("Настройки"));
    logMenu_->addSeparator();
    logAutoScroll_ = logMenu_->addAction(QStringLiteral("Автопрокрутка"));
    logAutoScroll_->setCheckable(true);
    connect(ls, &QAction::triggered, this, [this] { emit settingsRequested(LogTab); });
    connect(logAutoScroll_, &QAction::triggered, this, [this](bool on) {
        OnLogAutoScroll(plant_, on);
        emit logAutoScrollChanged(on);
    });
}

void MainWindow::ConnectControls() {
    for (int b = 0; b < kButtonCount; ++b)
        connect(form_.button[static_cast<size_t>(b)], &QPushButton::clicked, this,
                [this, b] { OnColumnButton(plant_, this, b); });
    for (int k = 0; k < kValveCount; ++k)
        connect(form_.valve[static_cast<size_t>(k)], &QPushButton::clicked, this,
                [this, k](bool pressed) { OnValveToggle(plant_, form_, k + 1, pressed); });
    for (int t = 0; t < kThresholdCount; ++t)
        connect(form_.threshold[static_cast<size_t>(t)], &QSpinBox::valueChanged, this,
                [this, t](int v) { OnThresholdStep(plant_, form_, t, v); });

    form_.graph->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(form_.graph, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowGraphMenu(form_.graph->mapToGlobal(pos)); });
    form_.log->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(form_.log, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowLogMenu(form_.log->viewport()->mapToGlobal(pos)); });
}

void MainWindow::ShowGraphMenu(const QPoint& globalPos) {
    graphAutoScroll_->setChecked(plant_.Settings.GraphAutoScroll != 0);
    graphMenu_->popup(globalPos);
}

void MainWindow::ShowLogMenu(const QPoint& globalPos) {
    logAutoScroll_->setChecked(plant_.Settings.AutoScroll != 0);
    logMenu_->popup(globalPos);
}

void MainWindow::SetLamp(int index, int state) { ::SetLamp(form_, index, state); }
void MainWindow::UpdateColumnButtons(int column, uint8_t state) { ::UpdateColumnButtons(form_, column, state); }
void MainWindow::ShowTemperatures() { ::ShowTemperatures(form_, plant_.ProgVar); }
void MainWindow::ShowThresholds() { ::ShowThresholds(form_, plant_.Settings); }

SensorsWindow* MainWindow::sensorsWindow() const { return sensors_ && !sensors_->Closed() ? sensors_.data() : nullptr; }

void MainWindow::OpenSensorsWindow() {
    if (!exchange_) return;
    if (SensorsWindow* open = sensorsWindow()) {
        if (open->isMinimized()) open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* w = new SensorsWindow(plant_, *exchange_, this);
    sensors_ = w;
    SetSensorsWindowOpen(plant_, *exchange_, true);
    w->Prepare();
    w->CentreOnOwner();
    w->show();
}

// Every control tick while the window is open, and after a search was merged.
void MainWindow::RefreshSensorsWindow() {
    if (SensorsWindow* w = sensorsWindow()) {
        w->FillList();
        w->UpdateDeleteButton();
    }
}

void MainWindow::SetText(DisplayText field, const std::string& text) {
    const QString t = QString::fromStdString(text);
    switch (field) {
        case DisplayText::Col1Status: form_.col1Status->setText(t); break;
        case DisplayText::PWM: ShowFieldText(form_.pwm, t); break;
        case DisplayText::Volume1: ShowFieldText(form_.volume1, t); break;
        case DisplayText::Volume2: ShowFieldText(form_.volume2, t); break;
    }
}

std::string MainWindow::Text(DisplayText field) const {
    switch (field) {
        case DisplayText::Col1Status: return form_.col1Status->text().toStdString();
        case DisplayText::PWM: return form_.pwm->text().toStdString();
        case DisplayText::Volume1: return form_.volume1->text().toStdString();
        case DisplayText::Volume2: return form_.volume2->text().toStdString();
    }
    return {};
}

void MainWindow::ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) {
    const QMessageBox::Icon i = icon == MsgIcon::Error      ? QMessageBox::Critical
                                : icon == MsgIcon::Warning  ? QMessageBox::Warning
                                : icon == MsgIcon::Question ? QMessageBox::Question
                                : icon == MsgIcon::Info     ? QMessageBox::Information
                                                            : QMessageBox::NoIcon;
    const QString t = QString::fromStdString(title.empty() ? std::string(kProductTitle) : title);
    QMessageBox box(i, t, QString::fromStdString(text), QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::AppendLogLine(const std::string& line, uint8_t level) {
    form_.log->AppendLine(line, level);
}

void MainWindow::ScrollLogToEnd() { form_.log->ScrollToEnd(); }
