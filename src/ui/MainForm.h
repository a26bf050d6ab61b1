// Layout of the main window: every control with its place, size, text and font, in one table
// (MainForm.cpp). Positions are at 100 % scale, relative to the panel that holds the control.
#pragma once

#include <array>

#include "core/ConstStruct.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QWidget;
class TenthsSpinBox;
class GraphCanvas;
class LogList;

// Size of the content area below the menu bar.
inline constexpr int kContentWidth = 1004;
inline constexpr int kContentHeight = 664;
// The menu bar above it: the window's inner size is 1004 x 684.
inline constexpr int kMenuBarHeight = 20;

// Threshold spin boxes, in the order of their settings.
enum ThresholdId : int { Thr_d1,
                         Thr_d2,
                         Thr_d3,
                         Thr_d4,
                         Thr_d5Max,
                         Thr_d5Min,
                         kThresholdCount };

// Column buttons.
enum ButtonId : int {
    BtnCol1Start,
    BtnCol1Pause,
    BtnCol1Stop,
    BtnCol1Skip,
    BtnCol2Start,
    BtnCol2Stop,
    BtnCol3Start,
    BtnCol3Stop,
    kButtonCount
};

inline constexpr int kValveCount = 3;

struct MainForm {
    QWidget* content = nullptr;
    std::array<QLineEdit*, 7> temp{};  // by role 1..6; [0] unused
    std::array<TenthsSpinBox*, kThresholdCount> threshold{};
    std::array<QLabel*, kLampCount> lamp{};
    std::array<QPushButton*, kButtonCount> button{};
    std::array<QPushButton*, kValveCount> valve{};  // valve toggles 1..3 at [0..2]
    QLineEdit* pwm = nullptr;
    QLineEdit* volume1 = nullptr;
    QLineEdit* volume2 = nullptr;
    QLabel* col1Status = nullptr;
    GraphCanvas* graph = nullptr;
    QScrollBar* graphScroll = nullptr;
    LogList* log = nullptr;

    // What each lamp shows (0: nothing yet, so the first SetLamp always draws).
    std::array<int, kLampCount> lampState{};
};

// Creates every control of the main window inside `content` (kContentWidth x kContentHeight).
void BuildMainForm(QWidget* content, MainForm& f);
