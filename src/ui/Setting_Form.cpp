/*
 * Builds the settings window from one table of controls and carries values between a SettingsRec
 * and those controls. BuildSettingForm must run first: it stores each widget pointer in
 * SettingForm under the id taken from its table row. FillSettingForm and ReadSettingForm then walk
 * the binding tables by the same ids, so the order of those tables and the ids must agree. Colours
 * live as item data of the colour list, and the swatch just shows the selected one.
 * UnworkableValues judges a record by itself, without touching the widgets.
 */
#include "ui/Setting_Form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QWheelEvent>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/ConstStruct.h"
#include "graph/Graph.h"
#include "ui/Resources.h"
#include "ui/UiSetup.h"
#include "ui/WinFunct.h"

namespace {

// Digits and Text make the same line edit and differ by the validator; Tenths and Percent make the
// same spin box and differ in how it shows its number. A new kind needs a case in BuildSettingForm
// and, if it carries a fixed text that must not be cut, a branch in TextsFit.
enum class Kind {
    Label,
    LabelRight,
    Digits,   // digits only; read back as an integer
    Text,     // any text; read back as an integer the same way
    Tenths,   // tenths spin
    Percent,  // percent spin
    Check,
    Frame,  // a frame, with or without a title
    Icon,   // a log-level icon
    ColorList,
    Swatch,
    Button,
};

// Which SettingForm member a control fills (for icons: the log level).
constexpr int None = -1;
// A slot is one of these bases plus an id, and the row's kind alone decides which base is
// subtracted again. The two must agree: slot 302 under Kind::Check is index 2, but under
// Kind::Tenths it would be index 102, past the end of the spin arrays.
constexpr int FieldFirst = 100;
constexpr int SpinFirst = 200;
constexpr int CheckFirst = 300;
constexpr int ButtonOk = 400, ButtonCancel = 401, ButtonApply = 402;

// Page -1: the control sits on the window itself (the buttons).
constexpr int OnWindow = -1;

// Coordinates are relative to the page, or to the window for OnWindow rows. The order of the rows
// is also the order of creation, which Qt takes as the default Tab order, so moving a row changes
// how the keyboard walks through the page.
struct ControlRow {
    int page;
    Kind kind;
    int x, y, w, h;
    const char* text;
    int slot;
    const char* tip;
};

// clang-format off
const ControlRow kControls[] = {
    // "Установка"
    {PageSetup, Kind::Label,      8,   14,  240, 16, "Производительность установки:", None, nullptr},
    {PageSetup, Kind::Digits,     312, 10,  64,  20, nullptr, FieldFirst + FieldPerformance, nullptr},
    {PageSetup, Kind::Label,      380, 14,  44,  16, "мл/час", None, nullptr},
    {PageSetup, Kind::Label,      8,   38,  240, 16, "Время стабилизации до начала работы:", None, nullptr},
    {PageSetup, Kind::Digits,     312, 34,  64,  20, nullptr, FieldFirst + FieldTimeStable,
        "Время стабилизации в минутах после перехода порога 'датчик3' (д. Колонна), до начала работы  'клапан1' (Г. Фракция)"},
    {PageSetup, Kind::Label,      380, 38,  40,  16, "минут", None, nullptr},
    {PageSetup, Kind::Label,      8,   62,  240, 16, "Задержка изменения режимов:", None, nullptr},
    {PageSetup, Kind::Text,       312, 58,  64,  20, nullptr, FieldFirst + FieldDelayMode,
        "Задержка изменения режимов колонки 1 (Ректификация) при превышении порога датчиком 3 (д. Колонна)"},
    {PageSetup, Kind::Label,      380, 62,  40,  16, "секунд", None, nullptr},
    {PageSetup, Kind::Label,      8,   86,  240, 16, "Порог смены режимов колонки 1:", None, nullptr},
    {PageSetup, Kind::Tenths,     312, 82,  64,  20, nullptr, SpinFirst + SpinTermoNextMode,
        "Температура перехода из режима 'ожидание нагрева' в режим 'стабилизация'"},
    {PageSetup, Kind::Label,      380, 86,  36,  16, "°C", None, nullptr},
    {PageSetup, Kind::Label,      8,   110, 240, 16, "Нижний порог температуры колонки 1:", None, nullptr},
    {PageSetup, Kind::Tenths,     312, 106, 64,  20, nullptr, SpinFirst + SpinCol1_MinTermo,
        "Минимально допустимая температура колонки 1, после прохождения режима 'Стабилизация'"},
    {PageSetup, Kind::Label,      380, 110, 40,  16, "°C", None, nullptr},
    {PageSetup, Kind::Label,      8,   136, 300, 16, "Объем, после которого закрыть кл. 'Головн. фракция 1':", None, nullptr},
    {PageSetup, Kind::Digits,     312, 132, 64,  20, nullptr, FieldFirst + FieldMaxVolume_v0,
        "Объём в миллилитрах, который должен пройти через клапан 'Головная фракция 1'"},
    {PageSetup, Kind::Label,      380, 136, 44,  16, "мл", None, nullptr},
    {PageSetup, Kind::Label,      8,   162, 240, 16, "Объем, после которого закрыть клапан 1:", None, nullptr},
    {PageSetup, Kind::Digits,     312, 158, 64,  20, nullptr, FieldFirst + FieldMaxVolume,
        "Объём в миллилитрах, который должен пройти через клапан 1 (Г. Фракция)"},
    {PageSetup, Kind::Label,      380, 162, 40,  16, "мл", None, nullptr},
    {PageSetup, Kind::Label,      8,   186, 240, 16, "ШИМ клапана 1:", None, nullptr},
    {PageSetup, Kind::Percent,    312, 182, 64,  20, nullptr, SpinFirst + SpinValve1_PWM, "ШИМ клапана 1 (г. фракция)"},
    {PageSetup, Kind::Label,      8,   210, 240, 16, "Время стабилизации клапана 2:", None, nullptr},
    {PageSetup, Kind::Digits,     312, 206, 64,  20, nullptr, FieldFirst + FieldValve2_Stable,
        "Время стабилизации работы 'клапан2' (Спирт)"},
    {PageSetup, Kind::Label,      380, 210, 40,  16, "минут", None, nullptr},
    {PageSetup, Kind::Label,      8,   234, 100, 16, "ШИМ клапана 3:", None, nullptr},
    {PageSetup, Kind::Percent,    116, 230, 48,  20, nullptr, SpinFirst + SpinValve3_PWM, "ШИМ клапана 3 (Т. фракция)"},
    {PageSetup, Kind::LabelRight, 172, 234, 136, 16, "Порог температуры:", None, nullptr},
    {PageSetup, Kind::Tenths,     312, 230, 64,  20, nullptr, SpinFirst + SpinValve3_Termo,
        "Порог температуры свыше которого останавливается работа 'клапана 3' (Т. Фракция) и останавливается вся работа колонки 1 (Ректификация)"},
    {PageSetup, Kind::Label,      380, 234, 28,  16, "°C", None, nullptr},
    {PageSetup, Kind::Frame,      4,   250, 416, 40, "", None, nullptr},
    {PageSetup, Kind::Check,      12,  266, 84,  16, "Датчик №6", CheckFirst + CheckCheck_d6, nullptr},
    {PageSetup, Kind::LabelRight, 92,  266, 44,  16, "Порог:", None, nullptr},
    {PageSetup, Kind::Tenths,     140, 262, 64,  20, nullptr, SpinFirst + SpinTermo_d6,
        "При температуре ниже порога, на выводе LPT порта будет установлен высокий логический уровень"},
    {PageSetup, Kind::Label,      208, 266, 28,  16, "°C", None, nullptr},
    {PageSetup, Kind::LabelRight, 240, 266, 68,  16, "Гистерезис:", None, nullptr},
    {PageSetup, Kind::Tenths,     312, 262, 64,  20, nullptr, SpinFirst + SpinHysteresis_d6, nullptr},
    {PageSetup, Kind::Label,      380, 266, 28,  16, "°C", None, nullptr},
    {PageSetup, Kind::Label,      8,   302, 240, 16, "Гистерезис колонки 3 (Брага):", None, nullptr},
    {PageSetup, Kind::Tenths,     312, 298, 64,  20, nullptr, SpinFirst + SpinHysteresis_Col3, nullptr},
    {PageSetup, Kind::Label,      380, 302, 32,  16, "°C", None, nullptr},
    {PageSetup, Kind::Check,      8,   326, 384, 16, "Полуавтоматический режим работы колонки 1", CheckFirst + CheckCol1_Auto,
        "Приостановка работы колонки 1 после смены режима, начиная с режима 'Клапан 1'"},
    {PageSetup, Kind::Check,      8,   346, 384, 16, "Подтверждать остановку колонок и пропуск режимов",
        CheckFirst + CheckCheckStopColumn, nullptr},
    // "Лог"
    {PageLog, Kind::Frame,  8,   10,  408, 84, "Фильтр сообщений", None, nullptr},
    {PageLog, Kind::Icon,   16,  28,  16,  16, nullptr, LogInfo, nullptr},
    {PageLog, Kind::Label,  36,  30,  100, 16, "Информация", None, nullptr},
    {PageLog, Kind::Check,  140, 30,  132, 16, "Отображать в окне", CheckFirst + CheckInfoShow, nullptr},
    {PageLog, Kind::Check,  280, 30,  128, 16, "Сохранять в файл", CheckFirst + CheckInfoFile, nullptr},
    {PageLog, Kind::Icon,   16,  48,  16,  16, nullptr, LogWarn, nullptr},
    {PageLog, Kind::Label,  36,  50,  100, 16, "Предупреждения", None, nullptr},
    {PageLog, Kind::Check,  140, 50,  132, 16, "Отображать в окне", CheckFirst + CheckWarnShow, nullptr},
    {PageLog, Kind::Check,  280, 50,  128, 16, "Сохранять в файл", CheckFirst + CheckWarnFile, nullptr},
    {PageLog, Kind::Icon,   16,  68,  16,  16, nullptr, LogErr, nullptr},
    {PageLog, Kind::Label,  36,  70,  100, 16, "Ошибки", None, nullptr},
    {PageLog, Kind::Check,  140, 70,  132, 16, "Отображать в окне", CheckFirst + CheckErrShow, nullptr},
    {PageLog, Kind::Check,  280, 70,  128, 16, "Сохранять в файл", CheckFirst + CheckErrFile, nullptr},
    {PageLog, Kind::Frame,  8,   98,  408, 116, "Термо-лог (лог-файл)", None, nullptr},
    {PageLog, Kind::Check,  16,  118, 200, 16, "Сохранять каждые", CheckFirst + CheckCheckSavesSec, nullptr},
    {PageLog, Kind::Digits, 220, 114, 64,  20, nullptr, FieldFirst + FieldSavesSec, nullptr},
    {PageLog, Kind::Label,  288, 118, 44,  16, "секунд", None, nullptr},
    {PageLog, Kind::Check,  16,  142, 200, 16, "Если температура изменилась на", CheckFirst + CheckCheckModify, nullptr},
    {PageLog, Kind::Tenths, 220, 138, 64,  20, nullptr, SpinFirst + SpinModify,
        "В лог будут записаны данные если температура по сравнению с предыдущей записью стала больше или меньше на указанное значение"},
    {PageLog, Kind::Label,  288, 142, 28,  16, "°C", None, nullptr},
    {PageLog, Kind::Check,  16,  166, 200, 16, "Если температура выше", CheckFirst + CheckCheckMaxTermo, nullptr},
    {PageLog, Kind::Tenths, 220, 162, 64,  20, nullptr, SpinFirst + SpinMaxTermo, nullptr},
    {PageLog, Kind::Label,  288, 166, 28,  16, "°C", None, nullptr},
    {PageLog, Kind::Check,  16,  190, 200, 16, "Сохранять при ошибках датчиков", CheckFirst + CheckCheckSensorErr, nullptr},
    {PageLog, Kind::Check,  8,   222, 208, 16, "Автопрокрутка лога в окне", CheckFirst + CheckLogAutoScroll, nullptr},
    // "График"
    {PageGraph, Kind::Frame,     8,   10,  244, 72, "Цвет элементов", None, nullptr},
    {PageGraph, Kind::ColorList, 12,  38,  172, 24, nullptr, None, nullptr},
    {PageGraph, Kind::Swatch,    200, 30,  40,  40, nullptr, None, nullptr},
    {PageGraph, Kind::Check,     8,   90,  328, 16, "Сохранять график в файл при смене календарного дня",
        CheckFirst + CheckNewDay, nullptr},
    {PageGraph, Kind::Check,     8,   110, 208, 16, "Автопрокрутка графика", CheckFirst + CheckGraphAutoScroll, nullptr},
    // Below the tabs
    {OnWindow, Kind::Button, 168, 404, 80, 24, "ОК", ButtonOk, nullptr},
    {OnWindow, Kind::Button, 260, 404, 80, 24, "Отмена", ButtonCancel, nullptr},
    {OnWindow, Kind::Button, 352, 404, 80, 24, "Применить", ButtonApply, nullptr},
};
// clang-format on

const char* const kPageTitles[kPageCount] = {"Установка", "Лог", "График"};

// The position in the list is the index into SettingsRec::Color, both when filling and when
// reading; reordering the texts alone would attach them to the wrong colours.
const char* const kColorItems[kColorCount] = {
    "Фоновый цвет",
    "Цвет линий сетки",
    "Текст",
    "Датчик 1 (ав. ТСА)",
    "Датчик 2 (ав. Конденсатор)",
    "Датчик 3 (д. Колонна)",
    "Датчик 4 (д. Куб)",
    "Датчик 5 (д. Брага)",
    "Датчик 6",
};

// Reading and writing a setting of whatever width through one pair of plain functions.
template <auto M>
int Get(const SettingsRec& s) {
    return static_cast<int>(s.*M);
}
template <auto M>
void Set(SettingsRec& s, int v) {
    using T = std::remove_reference_t<decltype(s.*M)>;
    // No range check happens here: the cast simply converts to the member's own type. The limits
    // come from earlier, from the spin box range or from the 32-bit clamp in LeadingInteger.
    s.*M = static_cast<T>(v);
}
struct Binding {
    int (*get)(const SettingsRec&);
    void (*set)(SettingsRec&, int);
};
// Pointers to members of different types cannot share one table. As a template argument the
// pointer disappears into Get<M> and Set<M>, whose signatures are the same for every member, so a
// row is just two function pointers.
template <auto M>
constexpr Binding Bind() {
    return {&Get<M>, &Set<M>};
}

// Indexed by field id. A swapped pair of rows still compiles and stores each number in the other's
// setting, and a row left out leaves null function pointers at the end of the table.
const Binding kFieldSettings[kFieldCount] = {
    Bind<&SettingsRec::Performance>(),
    Bind<&SettingsRec::TimeStable>(),
    Bind<&SettingsRec::DelayMode>(),
    Bind<&SettingsRec::MaxVolume_v0>(),
    Bind<&SettingsRec::MaxVolume>(),
    Bind<&SettingsRec::Valve2_Stable>(),
    Bind<&SettingsRec::SavesSec>(),
};

struct SpinRow {
    Binding setting;
    // In the unit the spin box holds: for Kind::Tenths -550 to 1250 means -55.0 to 125.0 °C, and a
    // hysteresis limit of 1000 means 100.0 °C.
    int lowest, highest;
    // The controller holds the value within the range (a duty of 200 runs at 100): the window
    // shows, and OK stores, the value in force. Otherwise a value from outside is kept as it is.
    bool heldInRange = false;
};
const SpinRow kSpins[kSpinCount] = {
    {Bind<&SettingsRec::TermoNextMode>(), -550, 1250},
    {Bind<&SettingsRec::Col1_MinTermo>(), -550, 1250},
    {Bind<&SettingsRec::Valve1_PWM>(), 0, kPWMPeriod, true},
    {Bind<&SettingsRec::Valve3_PWM>(), 0, kPWMPeriod, true},
    {Bind<&SettingsRec::Valve3_Termo>(), -550, 1250},
    {Bind<&SettingsRec::Termo_d6>(), -550, 1250},
    {Bind<&SettingsRec::Hysteresis_d6>(), 0, 1000},
    {Bind<&SettingsRec::Hysteresis_Col3>(), 0, 1000},
    {Bind<&SettingsRec::Modify>(), 0, 2000},
    {Bind<&SettingsRec::MaxTermo>(), -550, 1250},
};

// Plain member pointers are enough here because these settings are all uint8_t. The order is that
// of the check ids, so a new check box needs its id and its row at the same position.
constexpr uint8_t SettingsRec::*kCheckSettings[kCheckCount] = {
    &SettingsRec::Check_d6,
    &SettingsRec::Col1_Auto,
    &SettingsRec::CheckStopColumn,
    &SettingsRec::InfoShow,
    &SettingsRec::InfoFile,
    &SettingsRec::WarnShow,
    &SettingsRec::WarnFile,
    &SettingsRec::ErrShow,
    &SettingsRec::ErrFile,
    &SettingsRec::AutoScroll,
    &SettingsRec::CheckSavesSec,
    &SettingsRec::CheckModify,
    &SettingsRec::CheckMaxTermo,
    &SettingsRec::CheckSensorErr,
    &SettingsRec::NewDay,
    &SettingsRec::GraphAutoScroll,
};

// The longest MaxVolume that can be typed (a value read from the file may be longer and is
// shown whole: the limit is a validator, not the field's maxLength, which would cut it).
constexpr int kMaxVolumeDigits = 7;

// Whether every label and check box text fits its box in `font`.
bool TextsFit(const QFont& font) {
    const QFontMetrics m(font);
    const QStyle* st = QApplication::style();
    // A check box draws its text after the square and a gap, so that much is taken off its width.
    // With a 13-pixel square and a 6-pixel gap, a box 84 wide leaves 65 pixels for the text.
    const int indicator =
        st->pixelMetric(QStyle::PM_IndicatorWidth) + st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    for (const ControlRow& c : kControls) {
        if (!c.text || !*c.text) continue;
        int room = 0;
        if (c.kind == Kind::Label || c.kind == Kind::LabelRight) room = c.w;
        else if (c.kind == Kind::Check) room = c.w - indicator;
        else continue;
        // One text too many rejects the font. Labels and check boxes in the table are 16 pixels
        // high, so a font taller than that fails at the first of them, however narrow it is.
        if (m.horizontalAdvance(QString::fromUtf8(c.text)) > room || m.height() > c.h) return false;
    }
    return true;
}

}  // namespace

// Needs the QApplication, since both the default font and the style's check box measures come from
// it. Candidates are tried in order and the first that fits wins; the last one, the system font at
// 8 points, is returned without being measured, so the caller gets a font in any case.
QFont SettingFormFont() {
    const QFont system = QApplication::font();
    if (TextsFit(system)) return system;
    // The layout was drawn for an 8-point dialog font of Tahoma's width; a wider default (DejaVu
    // Sans 9 on a bare Linux desktop) would cut a dozen texts short.
    for (const QString& family : {LoadDisplayFont(), QStringLiteral("Liberation Sans")}) {
        // Qt substitutes another font when a family is not installed. Measuring the texts, instead
        // of asking whether the family exists, judges the font that will really be drawn.
        const QFont f(family, 8);
        if (TextsFit(f)) return f;
    }
    QFont smaller = system;
    smaller.setPointSize(8);
    return smaller;
}

// Two ranges are kept. lowest_ and highest_ are the limits for stepping and stay fixed, while
// QSpinBox's own minimum and maximum may be wider after Load, so that a value from outside can be
// shown.
SettingSpinBox::SettingSpinBox(bool tenths, int lowest, int highest, QWidget* parent)
    : QSpinBox(parent), tenths_(tenths), lowest_(lowest), highest_(highest) {
    setRange(lowest, highest);
    setSingleStep(1);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setKeyboardTracking(false);
    // The line edit is read-only, not the spin box: a read-only spin box also disables its arrows.
    lineEdit()->setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void SettingSpinBox::Load(int value) {
    // The range is widened before the value is set, as setValue would otherwise clamp it. With
    // limits -550 to 1250, loading 2000 gives the range -550 to 2000; loading 300 afterwards
    // brings back the normal one.
    setRange(std::min(lowest_, value), std::max(highest_, value));
    setValue(value);
}

QString SettingSpinBox::ShownText() const { return lineEdit()->text(); }

// Only the sign of `steps` counts, so Page Up, which Qt passes as ten steps, also moves by one.
// From a loaded 2000 with a highest of 1250, a step up is refused; a step down clamps 1999 to
// 1250.
void SettingSpinBox::stepBy(int steps) {
    const int v = value();
    if (steps == 0 || (steps > 0 && v >= highest_) || (steps < 0 && v <= lowest_)) return;
    // Outside the range (a value from the file): the step towards it lands on its end.
    const int next = std::clamp(v + (steps > 0 ? 1 : -1), lowest_, highest_);
    // Drops the widening made by Load: once the operator has stepped, the outside value cannot be
    // reached again until another Load.
    setRange(lowest_, highest_);
    setValue(next);
    lineEdit()->deselect();
}

// Compares with the fixed limits, not with minimum() and maximum(), to match what stepBy accepts.
// A loaded 2000 above a highest of 1250 has its up arrow disabled and its down arrow active.
QAbstractSpinBox::StepEnabled SettingSpinBox::stepEnabled() const {
    StepEnabled e = StepNone;
    if (!isEnabled()) return e;
    if (value() < highest_) e |= StepUpEnabled;
    if (value() > lowest_) e |= StepDownEnabled;
    return e;
}

// An ignored wheel event goes on to the parent widget, so turning the wheel with the pointer over
// the box leaves the setting as it is.
void SettingSpinBox::wheelEvent(QWheelEvent* e) { e->ignore(); }

QString SettingSpinBox::textFromValue(int value) const {
    return tenths_ ? QString::fromStdString(FormatTenths(value)) : QString::number(value);
}

int SettingSpinBox::valueFromText(const QString& text) const {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Text that is not a number keeps the present value instead of turning into 0. For a tenths
    // box "78.3" becomes 783; the rounding matters because most tenths have no exact binary form,
    // and a plain cast could drop one.
    if (!ok) return value();
    return tenths_ ? qRound(v * 10.0) : qRound(v);
}

QValidator::State SettingSpinBox::validate(QString& input, int&) const {
    bool ok = false;
    const double v = input.trimmed().toDouble(&ok);
    if (!ok) return QValidator::Intermediate;
    const int n = tenths_ ? qRound(v * 10.0) : qRound(v);
    // Checks against the range in force, which Load may have widened: with 2000 loaded into a
    // tenths box, "200.0" is still acceptable. Against the fixed limits the box would call its own
    // value invalid.
    return n >= minimum() && n <= maximum() ? QValidator::Acceptable : QValidator::Invalid;
}

ColorSwatch::ColorSwatch(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    // Accepts focus by Tab as well as by click; without it the Space key would not reach
    // keyReleaseEvent.
    setFocusPolicy(Qt::StrongFocus);
}

void ColorSwatch::SetColor(const QColor& c) {
    color_ = c;
    update();
}

// The colour fills the inside but for a ring, which shows the keyboard focus in the highlight
// colour. The style's own focus frame is not used: it lays a translucent highlight over the
// whole surface, and white would show as a pale blue.
void ColorSwatch::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    QPainter p(this);
    const QRect inside = contentsRect();
    p.fillRect(inside, hasFocus() ? palette().color(QPalette::Active, QPalette::Highlight)
                                  : palette().color(QPalette::Window));
    p.fillRect(ColorArea(), color_);
}

// The area inside both the frame and the focus ring. A 40 x 40 swatch with its 2-pixel frame has
// 36 x 36 of contents, and kFocusRing is then taken off each side.
QRect ColorSwatch::ColorArea() const {
    return contentsRect().adjusted(kFocusRing, kFocusRing, -kFocusRing, -kFocusRing);
}

void ColorSwatch::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) pressed_ = true;
    QFrame::mousePressEvent(e);
}

void ColorSwatch::mouseReleaseEvent(QMouseEvent* e) {
    // Works like a button: the press must have started here, and the release must fall inside. Qt
    // sends the release to the widget that was pressed even if the pointer has left it, hence the
    // test against rect(). It is evaluated before pressed_ is cleared, and the flag is cleared
    // before the signal, so a slot that opens a modal dialog leaves no press pending.
    const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton) pressed_ = false;
    if (click) {
        emit chooseRequested();
        return;
    }
    QFrame::mouseReleaseEvent(e);
}

void ColorSwatch::keyReleaseEvent(QKeyEvent* e) {
    // A held key produces repeated release events marked as auto-repeat; skipping them gives one
    // request for each time Space is let go.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        emit chooseRequested();
        return;
    }
    QFrame::keyReleaseEvent(e);
}

QColor SettingColor(int32_t bgr) { return GraphColor(bgr); }

// Packs red into the lowest byte, then green, then blue; alpha is dropped. Red 255, green 128,
// blue 0 gives 255 + 128 * 256 = 33023. The top byte stays 0, so the result is not negative.
int32_t SettingColorValue(const QColor& c) {
    return static_cast<int32_t>(static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
                                (static_cast<uint32_t>(c.blue()) << 16));
}

// Reports the settings that are zero or negative where the plant needs a positive number, in the
// order of the rules, each with its field id and a sentence for the operator. The record is not
// changed, and an empty list means that none of these rules was broken.
std::vector<UnworkableValue> UnworkableValues(const SettingsRec& s) {
    struct Rule {
        SettingField field;
        int32_t SettingsRec::*setting;
        const char* name;
        const char* unit;
        const char* why;
    };
    // clang-format off
    static const Rule kRules[] = {
        {FieldPerformance, &SettingsRec::Performance, "Производительность установки", "мл/час",
         "объём, прошедший через клапаны, не растёт, и отбор по объёму никогда не завершится"},
        {FieldTimeStable, &SettingsRec::TimeStable, "Время стабилизации до начала работы", "минут",
         "колонка 1 начнёт отбор, не дав колонне стабилизироваться"},
        {FieldDelayMode, &SettingsRec::DelayMode, "Задержка изменения режимов", "секунд",
         "режимы колонки 1 будут меняться по первому же превышению порога датчиком 3, без задержки"},
        {FieldValve2_Stable, &SettingsRec::Valve2_Stable, "Время стабилизации клапана 2", "минут",
         "после снижения ШИМ клапана 2 колонке не будет дано времени: она сразу перейдёт к клапану 3"},
    };
    // clang-format on
    std::vector<UnworkableValue> found;
    for (const Rule& r : kRules) {
        const int32_t v = s.*r.setting;
        if (v > 0) continue;
        // Each arg() fills the lowest-numbered marker still left, so the calls must keep the order
        // name, value, unit, reason.
        found.push_back({r.field, QStringLiteral("«%1»: %2 %3 — %4.")
                                      .arg(QString::fromUtf8(r.name))
                                      .arg(v)
                                      .arg(QString::fromUtf8(r.unit), QString::fromUtf8(r.why))});
    }
    return found;
}

// Skips spaces and tabs, takes one optional sign, then reads digits up to the first other
// character. " -12abc" gives -12, "7.5" gives 7, and text without a leading number, the empty
// string included, gives 0.
int32_t LeadingInteger(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Kept within the 64-bit range while reading; clamped to 32 bits at the end.
    constexpr int64_t kCap = int64_t{1} << 40;
    int64_t v = 0;
    // Capping at 2^40 after every digit keeps the next multiplication by ten far inside 64 bits,
    // however long the text. The cap is still above the 32-bit limit, so "99999999999" ends as
    // 2147483647 after the clamp. Only the digits 0 to 9 are taken, not those of other scripts.
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) v = std::min(kCap, v * 10 + (text[i].unicode() - u'0'));
    if (negative) v = -v;
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The widgets belong to `window` through Qt's parent chain, and SettingForm holds plain pointers
// to them, which are valid no longer than the window lives. No values are set here;
// FillSettingForm does that.
void BuildSettingForm(QWidget* window, SettingForm& f) {
    f.tabs = new QTabWidget(window);
    f.tabs->setGeometry(4, 4, 432, 392);
    for (int i = 0; i < kPageCount; ++i) {
        // Made without a parent because addTab takes the page over. Tabs are added in page order,
        // so a page id is also its tab index.
        f.page[static_cast<size_t>(i)] = new QWidget;
        f.tabs->addTab(f.page[static_cast<size_t>(i)], QString::fromUtf8(kPageTitles[i]));
    }
    const auto digits = QRegularExpression(QStringLiteral("[0-9]*"));
    const auto volume = QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(kMaxVolumeDigits));

    for (const ControlRow& c : kControls) {
        QWidget* parent = c.page == OnWindow ? window : f.page[static_cast<size_t>(c.page)];
        const QString text = c.text ? QString::fromUtf8(c.text) : QString();
        QWidget* w = nullptr;
        switch (c.kind) {
            case Kind::Label:
            case Kind::LabelRight: {
                auto* l = new QLabel(text, parent);
                l->setAlignment((c.kind == Kind::LabelRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
                w = l;
                break;
            }
            case Kind::Digits:
            case Kind::Text: {
                auto* e = new QLineEdit(parent);
                const int id = c.slot - FieldFirst;
                // A Text field gets no validator, so a minus sign can be typed there, and
                // LeadingInteger makes a number of whatever it holds. The patterns for Digits also
                // accept an empty field, which reads back as 0.
                if (c.kind == Kind::Digits)
                    e->setValidator(new QRegularExpressionValidator(id == FieldMaxVolume ? volume : digits, e));
                f.field[static_cast<size_t>(id)] = e;
                w = e;
                break;
            }
            case Kind::Tenths:
            case Kind::Percent: {
                const int id = c.slot - SpinFirst;
                const SpinRow& s = kSpins[id];
                auto* b = new SettingSpinBox(c.kind == Kind::Tenths, s.lowest, s.highest, parent);
                f.spin[static_cast<size_t>(id)] = b;
                w = b;
                break;
            }
            case Kind::Check: {
                auto* b = new QCheckBox(text, parent);
                f.check[static_cast<size_t>(c.slot - CheckFirst)] = b;
                w = b;
                break;
            }
            case Kind::Frame: {
                auto* g = new QGroupBox(text, parent);
                g->lower();  // the controls drawn over it are its siblings, as on the page
                w = g;
                break;
            }
            case Kind::Icon: {
                auto* l = new QLabel(parent);
                l->setPixmap(LevelIcon(c.slot).pixmap(16, 16));
                w = l;
                break;
            }
            case Kind::ColorList: {
                f.colorList = new QComboBox(parent);
                f.colorList->setEditable(false);
                for (const char* item : kColorItems) f.colorList->addItem(QString::fromUtf8(item));
                w = f.colorList;
                break;
            }
            case Kind::Swatch:
                f.swatch = new ColorSwatch(parent);
                w = f.swatch;
                break;
            case Kind::Button: {
                auto* b = new QPushButton(text, parent);
                if (c.slot == ButtonOk) f.ok = b;
                if (c.slot == ButtonCancel) f.cancel = b;
                if (c.slot == ButtonApply) f.apply = b;
                w = b;
                break;
            }
        }
        // Shared by all kinds, so every case above has to leave its widget in w.
        w->setGeometry(c.x, c.y, c.w, c.h);
        if (c.tip) w->setToolTip(QString::fromUtf8(c.tip));
    }
}

// Puts the whole record on show, replacing whatever the operator had entered. It can be called
// again at any time after BuildSettingForm.
void FillSettingForm(SettingForm& f, const SettingsRec& s) {
    for (int i = 0; i < kFieldCount; ++i)
        f.field[static_cast<size_t>(i)]->setText(QString::number(kFieldSettings[i].get(s)));
    for (int i = 0; i < kSpinCount; ++i) {
        const SpinRow& row = kSpins[i];
        const int v = row.setting.get(s);
        f.spin[static_cast<size_t>(i)]->Load(row.heldInRange ? std::clamp(v, row.lowest, row.highest) : v);
    }
    for (int i = 0; i < kCheckCount; ++i) f.check[static_cast<size_t>(i)]->setChecked(s.*kCheckSettings[i] != 0);
    // Comes after the check boxes are set, because which fields are enabled is worked out from
    // their marks.
    UpdateDependentControls(f);
    for (int i = 0; i < kColorCount; ++i) f.colorList->setItemData(i, static_cast<int>(s.Color[static_cast<size_t>(i)]));
    f.colorList->setCurrentIndex(0);
    // Called directly because the list is often at index 0 already, and then setCurrentIndex
    // reports no change. The item data must be in place by now, as the swatch takes its colour
    // from there.
    ShowSelectedColor(f);
}

// Writes just the settings that have a control; the rest of `s` stays as the caller passed it, so
// it should start as a copy of the current record. Disabled controls are read too, which keeps a
// threshold whose check box is off.
void ReadSettingForm(const SettingForm& f, SettingsRec& s) {
    for (int i = 0; i < kFieldCount; ++i) kFieldSettings[i].set(s, LeadingInteger(f.field[static_cast<size_t>(i)]->text()));
    for (int i = 0; i < kSpinCount; ++i) kSpins[i].setting.set(s, f.spin[static_cast<size_t>(i)]->value());
    // Any nonzero byte shows as a mark and comes back as 1, so a 5 in the record becomes 1 after a
    // fill and a read.
    for (int i = 0; i < kCheckCount; ++i) s.*kCheckSettings[i] = f.check[static_cast<size_t>(i)]->isChecked() ? 1 : 0;
    for (int i = 0; i < kColorCount; ++i)
        s.Color[static_cast<size_t>(i)] = static_cast<int32_t>(f.colorList->itemData(i).toInt());
}

// Has to run after every change of one of these check boxes. It only enables or disables: the
// values stay in the controls and return unchanged when the box is ticked again.
void UpdateDependentControls(SettingForm& f) {
    const bool d6 = f.check[CheckCheck_d6]->isChecked();
    f.spin[SpinTermo_d6]->setEnabled(d6);
    f.spin[SpinHysteresis_d6]->setEnabled(d6);
    f.field[FieldSavesSec]->setEnabled(f.check[CheckCheckSavesSec]->isChecked());
    f.spin[SpinModify]->setEnabled(f.check[CheckCheckModify]->isChecked());
    f.spin[SpinMaxTermo]->setEnabled(f.check[CheckCheckMaxTermo]->isChecked());
}

// The swatch is a view of the selected item. A newly chosen colour has to go into the item data,
// since ReadSettingForm takes colours from there and does not look at the swatch.
void ShowSelectedColor(SettingForm& f) {
    const int i = f.colorList->currentIndex();
    // The index is -1 when nothing is selected; the swatch then keeps its last colour.
    if (i < 0) return;
    f.swatch->SetColor(SettingColor(static_cast<int32_t>(f.colorList->itemData(i).toInt())));
}
