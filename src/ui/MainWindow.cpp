#include "ui/MainWindow.h"

#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>

#include "core/Plant.h"

MainWindow::MainWindow(Plant& plant, QWidget* parent) : QMainWindow(parent), plant_(plant) {
    setWindowTitle(QString::fromUtf8(kProductTitle));
    QMenu* m = menuBar()->addMenu(QStringLiteral("Настройки"));
    m->addAction(QStringLiteral("Основные"));
    m->addAction(QStringLiteral("Датчики"));
    setCentralWidget(new QWidget(this));
    centralWidget()->setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

MainWindow::~MainWindow() = default;

void MainWindow::SetLamp(int, int) {}
void MainWindow::UpdateColumnButtons(int, uint8_t) {}
void MainWindow::ShowTemperatures() {}
void MainWindow::RefreshSensorsWindow() {}
void MainWindow::SetText(DisplayText, const std::string&) {}
std::string MainWindow::Text(DisplayText) const { return {}; }
void MainWindow::ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) {
    QMessageBox::Icon i = icon == MsgIcon::Error     ? QMessageBox::Critical
                          : icon == MsgIcon::Warning ? QMessageBox::Warning
                          : icon == MsgIcon::Question ? QMessageBox::Question
                                                      : QMessageBox::Information;
    QMessageBox box(i, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, this);
    box.exec();
}
void MainWindow::AppendLogLine(const std::string&, uint8_t) {}
void MainWindow::ScrollLogToEnd() {}
