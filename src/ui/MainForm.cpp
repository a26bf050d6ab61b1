/*
 * Lays out the main window at fixed pixel positions from two constant tables, one of panels and
 * one of controls. BuildMainForm first creates the panel widgets, then walks the control table.
 * For each row, Make creates the widget on its panel, and Store puts the pointer into the MainForm
 * member that the row's slot number names. The widgets belong to their Qt parents, so the pointers
 * in MainForm are valid only while the content widget lives. Nothing is connected or updated here:
 * the rows give just the starting look and text.
 */
#include "ui/MainForm.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>

#include "ui/UiSetup.h"
#include "ui/Widgets.h"

namespace {

// The values also index the panels array in BuildMainForm, so they must run from 0 without gaps.
// Content stands for the content widget itself and has no row in kPanels.
enum class Panel { Safety,
                   Rect,
                   Dist,
                   Mash,
                   Content };
// Decides the widget class in Make and the font in UsesDefaultFont. A row's kind must agree with
// its slot, because Store casts the widget to the class of the member without a check.
enum class Kind {
    Label,       // text, display font
    LabelRight,  // right-aligned text, display font
    Title,       // panel title
    TempField,   // read-only field, blue text
    Field,       // read-only field
    Spin,        // threshold spin box
    Lamp,
    Separator,
    Toggle,  // latching push button
    Button,
    Status,  // two-line text, default font
    Graph,
    Scroll,
    Log,
};

// Which MainForm member a control fills.
constexpr int None = -1;
// The slot is one less than the index in MainForm::temp: Store adds 1, so Temp3, which is 2, fills
// temp[3] and temp[0] is left alone.
constexpr int Temp1 = 0, Temp6 = 5;  // roles 1..6
constexpr int Temp2 = 1, Temp3 = 2, Temp4 = 3, Temp5 = 4;
// From here on, each group starts at a round hundred and a row adds the index within the group:
// LampFirst + 8 is 208 and means lamp[8]. A group must stay below 100 entries, or its numbers
// would run into the next group's.
constexpr int ThrFirst = 100;
constexpr int LampFirst = 200;
constexpr int BtnFirst = 300;
constexpr int ValveFirst = 400;
// Single members rather than arrays. Store matches these one by one, after its tests for the
// groups.
constexpr int Pwm = 500, Vol1 = 501, Vol2 = 502, Col1Status = 503, GraphSlot = 504, ScrollSlot = 505,
              LogSlot = 506;

// Place and size in pixels, measured from the top left corner of the content widget.
struct PanelRow {
    Panel panel;
    int x, y, w, h;
};
// The panels stand in one column with 4 pixels between them: Safety ends at 0 + 116 = 116 and Rect
// starts at 120. A change of one height means moving the panels below it. The width of 516 is also
// where the right-hand column of kControls begins.
constexpr PanelRow kPanels[] = {
    {Panel::Safety, 0, 0, 516, 116},
    {Panel::Rect, 0, 120, 516, 272},
    {Panel::Dist, 0, 396, 516, 116},
    {Panel::Mash, 0, 516, 516, 148},
};

// One control. Its x and y count from the corner of its own panel, so moving a panel takes its
// controls along. A null text gives an empty string, and a null tip means no tooltip.
struct ControlRow {
    Panel panel;
    Kind kind;
    int x, y, w, h;
    const char* text;
    int slot;  // which MainForm member it fills
    const char* tip;
};

// The text the three valve buttons start with.
constexpr const char* kClosed = "Закр.";

// clang-format off
const ControlRow kControls[] = {
    // Safety panel
    {Panel::Safety, Kind::Label,      4,   4, 156, 28, "ав. ТСА",             None, nullptr},
    {Panel::Safety, Kind::TempField,  200, 4,  96, 28, "",                    Temp1, nullptr},
    {Panel::Safety, Kind::LabelRight, 300, 4,  68, 28, "Порог",               None, nullptr},
    {Panel::Safety, Kind::Spin,       372, 4,  96, 28, nullptr,               ThrFirst + Thr_d1, nullptr},
    {Panel::Safety, Kind::Lamp,       480, 24, 24, 24, nullptr,               LampFirst + 0, nullptr},
    {Panel::Safety, Kind::Label,      4,   44, 192, 28, "ав. Конденсатор",    None, nullptr},
    {Panel::Safety, Kind::TempField,  200, 44, 96, 28, "",                    Temp2, nullptr},
    {Panel::Safety, Kind::LabelRight, 300, 44, 68, 28, "Порог",               None, nullptr},
    {Panel::Safety, Kind::Spin,       372, 44, 96, 28, nullptr,               ThrFirst + Thr_d2, nullptr},
    {Panel::Safety, Kind::Label,      4,   84, 84, 28, "д. №6",               None, nullptr},
    {Panel::Safety, Kind::TempField,  92,  84, 96, 28, "",                    Temp6, nullptr},
    {Panel::Safety, Kind::Label,      200, 84, 276, 28, "Пульсирующий сигнал", None, nullptr},
    {Panel::Safety, Kind::Lamp,       480, 84, 24, 24, nullptr,               LampFirst + 1, nullptr},
    // Rectification panel
    {Panel::Rect, Kind::Title,      0,   0, 516, 28, "Ректификация",         None, nullptr},
    {Panel::Rect, Kind::Lamp,       480, 32, 24, 24, nullptr,                LampFirst + 2, nullptr},
    {Panel::Rect, Kind::Label,      4,   36, 164, 28, "д. Колонна",          None, nullptr},
    {Panel::Rect, Kind::TempField,  200, 32, 96, 28, "",                     Temp3, nullptr},
    {Panel::Rect, Kind::LabelRight, 304, 32, 68, 28, "Порог",                None, nullptr},
    {Panel::Rect, Kind::Spin,       376, 32, 96, 28, nullptr,                ThrFirst + Thr_d3, nullptr},
    {Panel::Rect, Kind::Separator,  0,   64, 600, 4, nullptr,                None, nullptr},
    {Panel::Rect, Kind::Label,      4,   76, 64, 28, "ШИМ",                  None, nullptr},
    {Panel::Rect, Kind::Field,      72,  76, 52, 28, "100",                  Pwm,
        "Процент открытого состояния текущего клапана"},
    {Panel::Rect, Kind::Status,     132, 76, 380, 48, "",                    Col1Status, nullptr},
    {Panel::Rect, Kind::Label,      4,   128, 172, 28, "Кл. Г. Фракция",     None, nullptr},
    {Panel::Rect, Kind::Field,      200, 128, 88, 28, "",                    Vol1,
        "Объём в литрах, который прошёл через клапан 'Г. Фракция'"},
    {Panel::Rect, Kind::Label,      296, 128, 56, 28, "Об.",                 None, nullptr},
    {Panel::Rect, Kind::Toggle,     376, 128, 96, 28, kClosed,               ValveFirst + 0, nullptr},
    {Panel::Rect, Kind::Lamp,       480, 128, 24, 28, nullptr,               LampFirst + 3, nullptr},
    {Panel::Rect, Kind::Label,      4,   164, 172, 28, "Кл. Спирт",          None, nullptr},
    {Panel::Rect, Kind::Field,      200, 164, 88, 28, "",                    Vol2,
        "Объём в литрах, который прошёл через клапан 'Спирт'"},
    {Panel::Rect, Kind::Label,      296, 164, 52, 28, "Об.",                 None, nullptr},
    {Panel::Rect, Kind::Toggle,     376, 164, 96, 28, kClosed,               ValveFirst + 1, nullptr},
    {Panel::Rect, Kind::Lamp,       480, 164, 24, 28, nullptr,               LampFirst + 4, nullptr},
    {Panel::Rect, Kind::Label,      4,   200, 172, 28, "Кл. Т. Фракция",     None, nullptr},
    {Panel::Rect, Kind::Toggle,     376, 200, 96, 28, kClosed,               ValveFirst + 2, nullptr},
    {Panel::Rect, Kind::Lamp,       480, 200, 24, 20, nullptr,               LampFirst + 5, nullptr},
    {Panel::Rect, Kind::Button,     4,   236, 120, 32, "Пуск",               BtnFirst + BtnCol1Start, nullptr},
    {Panel::Rect, Kind::Button,     132, 236, 120, 32, "Пауза",              BtnFirst + BtnCol1Pause, nullptr},
    {Panel::Rect, Kind::Button,     260, 236, 120, 32, "Стоп",               BtnFirst + BtnCol1Stop, nullptr},
    {Panel::Rect, Kind::Button,     388, 236, 120, 32, "Пропуск",            BtnFirst + BtnCol1Skip, nullptr},
    // Distillation panel
    {Panel::Dist, Kind::Title,      0,   0, 516, 28, "Дистилляция",          None, nullptr},
    {Panel::Dist, Kind::Label,      4,   36, 104, 28, "д. Куб",              None, nullptr},
    {Panel::Dist, Kind::TempField,  200, 36, 96, 28, "",                     Temp4, nullptr},
    {Panel::Dist, Kind::LabelRight, 300, 36, 72, 28, "Порог",                None, nullptr},
    {Panel::Dist, Kind::Spin,       376, 36, 96, 28, nullptr,                ThrFirst + Thr_d4, nullptr},
    {Panel::Dist, Kind::Lamp,       480, 36, 24, 24, nullptr,                LampFirst + 6, nullptr},
    {Panel::Dist, Kind::Button,     60,  80, 120, 32, "Пуск",                BtnFirst + BtnCol2Start, nullptr},
    {Panel::Dist, Kind::Button,     304, 80, 120, 32, "Стоп",                BtnFirst + BtnCol2Stop, nullptr},
    // Mash panel
    {Panel::Mash, Kind::Title,      0,   0, 516, 28, "Температура браги",    None, nullptr},
    {Panel::Mash, Kind::Label,      4,   56, 104, 28, "д. Брага",            None, nullptr},
    {Panel::Mash, Kind::TempField,  112, 56, 84, 28, "",                     Temp5, nullptr},
    {Panel::Mash, Kind::Label,      200, 40, 172, 28, "Верхний порог",       None, nullptr},
    {Panel::Mash, Kind::Spin,       376, 40, 96, 28, nullptr,                ThrFirst + Thr_d5Max, nullptr},
    {Panel::Mash, Kind::Lamp,       480, 40, 24, 24, nullptr,                LampFirst + 7, nullptr},
    {Panel::Mash, Kind::Label,      200, 76, 172, 28, "Нижний порог",        None, nullptr},
    {Panel::Mash, Kind::Spin,       376, 76, 96, 28, nullptr,                ThrFirst + Thr_d5Min, nullptr},
    {Panel::Mash, Kind::Lamp,       480, 76, 24, 24, nullptr,                LampFirst + 8, nullptr},
    {Panel::Mash, Kind::Button,     60,  108, 124, 32, "Пуск",               BtnFirst + BtnCol3Start, nullptr},
    {Panel::Mash, Kind::Button,     304, 108, 120, 32, "Стоп",               BtnFirst + BtnCol3Stop, nullptr},
    // Right-hand column
    {Panel::Content, Kind::Graph,   516, 0,   488, 570, nullptr,             GraphSlot, nullptr},
    {Panel::Content, Kind::Scroll,  516, 570, 488, 20, nullptr,              ScrollSlot, nullptr},
    {Panel::Content, Kind::Log,     516, 590, 488, 74, nullptr,              LogSlot, nullptr},
};
// clang-format on

const QColor kTitleText(255, 255, 255);
const QColor kTitleBack(64, 128, 128);
const QColor kTempText(0, 128, 192);
const QColor kSeparator(192, 192, 192);

// Needs the application object to exist, as fonts in Qt do. That is why this is a function called
// while the form is built and not a constant beside the colours, which would be set up before
// main.
QFont DisplayFont() {
    QFont f(LoadDisplayFont(), 16, QFont::Bold);
    return f;
}

// A plain child widget lets its parent show through, so the palette colour alone would not be
// seen: auto-fill makes Qt paint it. The palette is copied and changed in one role, which keeps
// the other colours.
void SetBackground(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Read-only still lets a field take the keyboard focus, so that is switched off too: Tab and
// clicks pass it by, and the focus stays with controls that can be operated.
QLineEdit* ReadOnlyField(QWidget* parent, const char* text) {
    auto* e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    return e;
}

// Creates the widget with its starting look; place, font and tooltip are set by BuildMainForm. The
// parent owns the result. A new Kind needs its own case here, since the caller uses the returned
// pointer without testing it for null.
QWidget* Make(const ControlRow& c, QWidget* parent) {
    const QString text = c.text ? QString::fromUtf8(c.text) : QString();
    switch (c.kind) {
        case Kind::Label:
        case Kind::LabelRight: {
            auto* l = new QLabel(text, parent);
            l->setAlignment((c.kind == Kind::LabelRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            return l;
        }
        case Kind::Title: {
            auto* l = new QLabel(text, parent);
            l->setAlignment(Qt::AlignCenter);
            SetBackground(l, kTitleBack);
            // Read after SetBackground, so this copy already holds the title's background. A
            // palette copied before that call would put the old background back when it is set
            // below.
            QPalette pal = l->palette();
            pal.setColor(QPalette::WindowText, kTitleText);
            l->setPalette(pal);
            return l;
        }
        case Kind::TempField: {
            QLineEdit* e = ReadOnlyField(parent, c.text);
            QPalette pal = e->palette();
            pal.setColor(QPalette::Text, kTempText);
            e->setPalette(pal);
            return e;
        }
        case Kind::Field:
            return ReadOnlyField(parent, c.text);
        case Kind::Spin:
            // The row's text is not used for a threshold box, and no value or range is set here.
            return new TenthsSpinBox(parent);
        case Kind::Lamp: {
            auto* l = new QLabel(parent);
            l->setAlignment(Qt::AlignCenter);
            l->setAttribute(Qt::WA_TranslucentBackground);
            return l;
        }
        case Kind::Separator: {
            auto* w = new QWidget(parent);
            SetBackground(w, kSeparator);
            return w;
        }
        case Kind::Toggle: {
            auto* b = new QPushButton(text, parent);
            // Makes the button latch: a click leaves it down until the next one.
            b->setCheckable(true);
            return b;
        }
        case Kind::Button:
            return new QPushButton(text, parent);
        case Kind::Status: {
            auto* l = new QLabel(text, parent);
            // Lets a long status break into lines within the label's fixed width instead of being
            // cut off at the right edge.
            l->setWordWrap(true);
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            return l;
        }
        case Kind::Graph:
            return new GraphCanvas(parent);
        case Kind::Scroll: {
            auto* s = new QScrollBar(Qt::Horizontal, parent);
            // With minimum and maximum both 0 the bar has nowhere to move until a real range is
            // set.
            s->setRange(0, 0);
            s->setPageStep(0);
            return s;
        }
        case Kind::Log:
            return new LogList(parent);
    }
    // Reached only with a value outside the enum, as each Kind returns from its own case.
    return nullptr;
}

// Controls in the system default font; all others take the display font.
bool UsesDefaultFont(Kind k) {
    return k == Kind::Status || k == Kind::Separator || k == Kind::Lamp || k == Kind::Graph ||
           k == Kind::Scroll || k == Kind::Log;
}

// Turns a slot number back into a member by taking off the start of its group: ValveFirst + 2 is
// 402, and 402 - 400 gives valve[2]. The upper bounds come from the array counts, so an index past
// the end is never written. The casts are unchecked and rely on the row's kind being right.
void Store(MainForm& f, int slot, QWidget* w) {
    if (slot >= Temp1 && slot <= Temp6) {
        f.temp[static_cast<size_t>(slot - Temp1 + 1)] = static_cast<QLineEdit*>(w);
    } else if (slot >= ThrFirst && slot < ThrFirst + kThresholdCount) {
        f.threshold[static_cast<size_t>(slot - ThrFirst)] = static_cast<TenthsSpinBox*>(w);
    } else if (slot >= LampFirst && slot < LampFirst + kLampCount) {
        f.lamp[static_cast<size_t>(slot - LampFirst)] = static_cast<QLabel*>(w);
    } else if (slot >= BtnFirst && slot < BtnFirst + kButtonCount) {
        f.button[static_cast<size_t>(slot - BtnFirst)] = static_cast<QPushButton*>(w);
    } else if (slot >= ValveFirst && slot < ValveFirst + kValveCount) {
        f.valve[static_cast<size_t>(slot - ValveFirst)] = static_cast<QPushButton*>(w);
    } else {
        switch (slot) {
            case Pwm: f.pwm = static_cast<QLineEdit*>(w); break;
            case Vol1: f.volume1 = static_cast<QLineEdit*>(w); break;
            case Vol2: f.volume2 = static_cast<QLineEdit*>(w); break;
            case Col1Status: f.col1Status = static_cast<QLabel*>(w); break;
            case GraphSlot: f.graph = static_cast<GraphCanvas*>(w); break;
            case ScrollSlot: f.graphScroll = static_cast<QScrollBar*>(w); break;
            case LogSlot: f.log = static_cast<LogList*>(w); break;
            // A number that fits no group and no single member ends here and is dropped without a
            // word, leaving its MainForm pointer as it was.
            default: break;
        }
    }
}

}  // namespace

// Call it once for a content widget, before that widget is shown. A second call would lay another
// set of controls over the first, and Qt does not show children added to a parent that is already
// visible.
void BuildMainForm(QWidget* content, MainForm& f) {
    f.content = content;
    // There is no layout to move the controls, so the size is fixed to match the positions in the
    // tables.
    content->setFixedSize(kContentWidth, kContentHeight);
    // One entry for each Panel value; a new value needs a larger array. An entry left null would
    // give its controls no parent, and each would become a window of its own.
    QWidget* panels[5] = {};
    for (const PanelRow& p : kPanels) {
        auto* w = new QWidget(content);
        w->setGeometry(p.x, p.y, p.w, p.h);
        panels[static_cast<int>(p.panel)] = w;
    }
    // Set before the loop below, so that the controls of the right-hand column become direct
    // children of the content widget.
    panels[static_cast<int>(Panel::Content)] = content;

    const QFont display = DisplayFont();
    // Table order matters: Qt stacks later siblings above earlier ones and, by default, moves the
    // Tab focus in order of creation.
    for (const ControlRow& c : kControls) {
        QWidget* w = Make(c, panels[static_cast<int>(c.panel)]);
        // Relative to the parent: the Mash start button at y 108, in a panel at y 516, appears at
        // 624 in the content widget.
        w->setGeometry(c.x, c.y, c.w, c.h);
        if (!UsesDefaultFont(c.kind)) w->setFont(display);
        if (c.tip) w->setToolTip(QString::fromUtf8(c.tip));
        if (c.slot != None) Store(f, c.slot, w);
    }
}
