// Layout of the settings window: every control with its page, place, size, text, tip and kind
// of input, in one table (Setting_Form.cpp), and the two copies between the controls and the
// settings: filling and reading back. The window and its handlers: SettingsWindow.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QSpinBox>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;
struct SettingsRec;

// Inner size of the window.
inline constexpr int kSettingsWidth = 440;
inline constexpr int kSettingsHeight = 436;

// The pages, in the order of their tabs.
enum SettingsPage : int { PageSetup = 0,
                          PageLog = 1,
                          PageGraph = 2,
                          kPageCount };

// Integer fields (digits fields, and the text field of DelayMode).
enum SettingField : int {
    FieldPerformance,
    FieldTimeStable,
    FieldDelayMode,
    FieldMaxVolume_v0,
    FieldMaxVolume,
    FieldValve2_Stable,
    FieldSavesSec,
    kFieldCount
};
// Spin boxes: tenths of a degree, except the two duties in percent.
enum SettingSpin : int {
    SpinTermoNextMode,
    SpinCol1_MinTermo,
    SpinValve1_PWM,
    SpinValve3_PWM,
    SpinValve3_Termo,
    SpinTermo_d6,
    SpinHysteresis_d6,
    SpinHysteresis_Col3,
    SpinModify,
    SpinMaxTermo,
    kSpinCount
};
enum SettingCheck : int {
    CheckCheck_d6,
    CheckCol1_Auto,
    CheckCheckStopColumn,
    CheckInfoShow,
    CheckInfoFile,
    CheckWarnShow,
    CheckWarnFile,
    CheckErrShow,
    CheckErrFile,
    CheckLogAutoScroll,
    CheckCheckSavesSec,
    CheckCheckModify,
    CheckCheckMaxTermo,
    CheckCheckSensorErr,
    CheckNewDay,
    CheckGraphAutoScroll,
    kCheckCount
};
inline constexpr int kColorCount = 9;

// A spin box of the settings window: the text is read-only, only the arrows (and the arrow
// keys) move the value, one step at a time; the mouse wheel is passed on, so scrolling over
// the page changes nothing. A value from the file outside the range is shown as it is, the
// value in force, and kept unless an arrow moves it: the first step brings it to the nearer
// end of the range.
class SettingSpinBox : public QSpinBox {
    Q_OBJECT
public:
    // tenths: the value is tenths of a degree, shown as "12.5"; otherwise a plain number.
    SettingSpinBox(bool tenths, int lowest, int highest, QWidget* parent = nullptr);
    void Load(int value);
    int Lowest() const { return lowest_; }
    int Highest() const { return highest_; }
    QString ShownText() const;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    void wheelEvent(QWheelEvent* e) override;
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;

private:
    bool tenths_;
    int lowest_, highest_;
};

// The colour sample of the graph page: a sunken surface filled with the colour, that takes the
// keyboard and shows a focus frame. A left click or the Space key asks for the chooser.
class ColorSwatch : public QFrame {
    Q_OBJECT
public:
    explicit ColorSwatch(QWidget* parent = nullptr);
    void SetColor(const QColor& c);
    QColor Color() const { return color_; }
    // Where the colour itself is painted: inside the sunken frame, less the focus ring.
    QRect ColorArea() const;
    static constexpr int kFocusRing = 3;

signals:
    void chooseRequested();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    QColor color_;
    bool pressed_ = false;
};

struct SettingForm {
    QTabWidget* tabs = nullptr;
    std::array<QWidget*, kPageCount> page{};
    std::array<QLineEdit*, kFieldCount> field{};
    std::array<SettingSpinBox*, kSpinCount> spin{};
    std::array<QCheckBox*, kCheckCount> check{};
    QComboBox* colorList = nullptr;  // item data: the colour as 0x00BBGGRR (int)
    ColorSwatch* swatch = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* apply = nullptr;
};

// The window's font: the system default when every text fits its box in it; otherwise an
// 8-point font of the width the layout was made for (Tahoma, else Liberation Sans).
QFont SettingFormFont();
// Creates every control inside `window` (kSettingsWidth x kSettingsHeight).
void BuildSettingForm(QWidget* window, SettingForm& f);
// Every control from the settings; the dependent controls enabled as their check boxes say;
// the first colour selected.
void FillSettingForm(SettingForm& f, const SettingsRec& s);
// Every control back into the settings. Touches only the settings this window edits.
void ReadSettingForm(const SettingForm& f, SettingsRec& s);
// Enables the controls that depend on a check box (Check_d6, CheckSavesSec, CheckModify,
// CheckMaxTermo) as the box says; the others have none.
void UpdateDependentControls(SettingForm& f);
// Paints the swatch with the colour of the selected list item.
void ShowSelectedColor(SettingForm& f);

// A value read back that the rectification controller cannot work with: which field, and why.
struct UnworkableValue {
    SettingField field;
    QString text;  // the field's name, its value and what it would do, one line
};
// Every such value in `s`: a performance of 0 or less (the take-off volumes never grow), and
// no time at all where one is needed (the stabilisation before the take-off, the delay of a
// change of mode, the stabilisation of valve 2 after a PWM step).
std::vector<UnworkableValue> UnworkableValues(const SettingsRec& s);

// An integer field's text: leading blanks and tabs skipped, an optional sign, then the decimal
// digits up to the first other character; no digits gives 0. A number beyond the 32-bit range
// gives the nearer end of it.
int32_t LeadingInteger(const QString& text);

// Colours as the settings hold them, 0x00BBGGRR, and back (the top byte becomes 0).
QColor SettingColor(int32_t bgr);
int32_t SettingColorValue(const QColor& c);
