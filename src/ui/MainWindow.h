// The operator's main window. It implements the display seam: the controllers and the log
// reach the screen only through it.
#pragma once

#include "ui/QtApplication.h"

#include <QMainWindow>

#include "core/Display.h"

struct Plant;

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

    // Inner (client) size of the window.
    static constexpr int kClientWidth = 1004;
    static constexpr int kClientHeight = 684;

private:
    Plant& plant_;
};
