/*
 * Carries values between the plant's state and the controls of the main window. In one direction
 * command states become enabled or hidden controls, sensor readings become text and settings
 * become thresholds; in the other, a click becomes a column command, a valve number or a changed
 * setting that is then scheduled for saving. Several tables are indexed by button or threshold
 * number, so their order has to match those numbers. In the column updates, controls are disabled
 * or hidden only after the keyboard focus has been moved off them.
 */
#include "ui/WinFunct.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

#include <optional>

#include "control/logic.h"
#include "core/Plant.h"
#include "core/Settings.h"
#include "ui/Resources.h"
#include "ui/Widgets.h"

namespace {
constexpr const char* kValveClosed = "Закр.";
constexpr const char* kValveOpen = "Откр.";
}  // namespace

std::string FormatTenths(int value) { return TenthsText(value); }

void ShowFieldText(QLineEdit* field, const QString& text) {
    field->setText(text);
    // setText leaves the cursor at the end, and a text wider than the field would then show its
    // tail instead of its beginning.
    field->setCursorPosition(0);
}

void FormatTenths(QLineEdit* field, int16_t value) {
    ShowFieldText(field, QString::fromStdString(FormatTenths(value)));
}

// With setValue the box takes the value and its range is adjusted; without it only the text is
// rewritten, for a box that already holds the value.
void FormatTenths(TenthsSpinBox* box, int16_t value, bool setValue) {
    if (setValue) box->ShowValue(value);
    box->SetShownText(QString::fromStdString(FormatTenths(value)));
}

void SetLamp(MainForm& f, int index, int state) {
    if (index < 0 || index >= kLampCount || state < LampOff || state > LampOn) return;
    QLabel* lamp = f.lamp[static_cast<size_t>(index)];
    // Skips lamps already in the wanted state, so lampState must stay in step with the pixmap;
    // code setting the pixmap directly would make later calls skip wrongly.
    if (!lamp || f.lampState[static_cast<size_t>(index)] == state) return;
    lamp->setPixmap(LampPixmap(state));
    f.lampState[static_cast<size_t>(index)] = state;
}

namespace {

// Resets the form only: Logic.Col1.ControlValves is not written here.
void ReleaseValveToggles(MainForm& f) {
    for (int k = 0; k < kValveCount; ++k) {
        QPushButton* b = f.valve[static_cast<size_t>(k)];
        b->setChecked(false);
        b->setText(QString::fromUtf8(kValveClosed));
        SetLamp(f, LampValve1 + k, LampOff);
    }
    f.pwm->clear();
}

// A focused control that is disabled or hidden hands the keyboard on to the next one in the
// chain, which may be a threshold that a stray arrow key would then move: the message list
// takes it instead.
void KeepKeyboardOffThresholds(MainForm& f, QWidget* w) {
    QWidget* focus = w->window()->focusWidget();
    // isAncestorOf matters for compound controls, where the focus may sit in a child such as the
    // line edit of a spin box.
    if (focus && (focus == w || w->isAncestorOf(focus))) f.log->setFocus(Qt::OtherFocusReason);
}

void SetEnabled(MainForm& f, QWidget* w, bool on) {
    // Has to run before setEnabled, because Qt moves the focus on by itself while the control is
    // being disabled.
    if (!on) KeepKeyboardOffThresholds(f, w);
    w->setEnabled(on);
}

void ShowValveToggles(MainForm& f, bool show) {
    for (QPushButton* b : f.valve) {
        if (!show) KeepKeyboardOffThresholds(f, b);
        b->setVisible(show);
    }
}

void Enable(MainForm& f, ButtonId b, bool on) { SetEnabled(f, f.button[b], on); }

// Columns 2 and 3: their thresholds, start and stop button for a command state; nothing for a
// state that leaves them as they are.
struct StartStop {
    bool thr, start, stop;
};
// CmdBlock is tested as a bit and comes first, so it wins over a command it is combined with; the
// other states must match exactly. thrWhenBlocked decides whether the thresholds stay open during
// a block.
std::optional<StartStop> StartStopRow(uint8_t state, bool thrWhenBlocked) {
    if (state & CmdBlock) return StartStop{thrWhenBlocked, false, false};
    if (state == CmdStop) return StartStop{true, true, false};
    if (state == CmdStart) return StartStop{false, false, true};
    return std::nullopt;
}

}  // namespace

void UpdateColumnButtons(MainForm& f, int column, uint8_t state) {
    const bool blocked = (state & CmdBlock) != 0;
    switch (column) {
        case ColRectification: {
            // Done before the state is examined, so the toggles are released and the PWM field
            // cleared even when the state then leaves the buttons alone.
            ReleaseValveToggles(f);
            struct Row {
                bool thr, start, pause, stop, skip, valves;
            };
            Row r{};
            if (blocked) {
                r = {false, false, false, false, false, false};
            } else if (state == CmdStop) {
                r = {true, true, false, false, false, true};
            } else if (state == CmdStart) {
                r = {false, false, true, true, true, false};
                f.volume1->clear();
                f.volume2->clear();
            } else if (state == CmdPause) {
                // In a pause, start is available again beside stop and skip, and both the
                // threshold and the valve toggles can be used.
                r = {true, true, false, true, true, true};
            } else {
                return;  // a skipped mode keeps the buttons as they are
            }
            SetEnabled(f, f.threshold[Thr_d3], r.thr);
            Enable(f, BtnCol1Start, r.start);
            Enable(f, BtnCol1Pause, r.pause);
            Enable(f, BtnCol1Stop, r.stop);
            Enable(f, BtnCol1Skip, r.skip);
            ShowValveToggles(f, r.valves);
            return;
        }
        case ColDistillation:
            if (const auto r = StartStopRow(state, false)) {
                SetEnabled(f, f.threshold[Thr_d4], r->thr);
                Enable(f, BtnCol2Start, r->start);
                Enable(f, BtnCol2Stop, r->stop);
            }
            return;
        case ColMash:
            // Blocked, the mash keeper's thresholds stay open.
            if (const auto r = StartStopRow(state, true)) {
                SetEnabled(f, f.threshold[Thr_d5Max], r->thr);
                SetEnabled(f, f.threshold[Thr_d5Min], r->thr);
                Enable(f, BtnCol3Start, r->start);
                Enable(f, BtnCol3Stop, r->stop);
            }
            return;
        default:
            return;
    }
}

// The order of the checks decides which message wins: no port, then no sensor for the role, then a
// sensor error. False means text was not set and the caller must keep what it shows. A Termo of
// 785 reads "78.5 °C".
bool TemperatureText(const ProgVarRec& pv, int role, std::string& text) {
    if (pv.Sensors.PortID == 0) {
        text = "Нет данных";
        return true;
    }
    const SensorParam* s = FindByRole(pv, role);
    if (!s) {
        text = "Не выбран";
        return true;
    }
    if (s->Flag & SensorError) {
        text = "Ошибка";
        return true;
    }
    if (s->UpdateCount <= 0) return false;  // stale: the last value stays on screen
    text = FormatTenths(s->Termo) + " °C";
    return true;
}

// The fields are laid out narrow: a word that does not fit the display font ("Нет данных") is
// drawn smaller rather than cut; a reading goes back to the display font.
static void FitFieldFont(QLineEdit* field, const QString& text) {
    const char* kFullFont = "fullFont";
    // Saved on the first call, before any shrinking. Each later call starts from this font and not
    // from the current one, so a short text gets its full size back.
    if (!field->property(kFullFont).isValid()) field->setProperty(kFullFont, field->font());
    QFont font = field->property(kFullFont).value<QFont>();
    QStyleOptionFrame frame;
    frame.initFrom(field);
    frame.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, field);
    const QMargins margins = field->textMargins();
    // Inside its frame a line edit keeps 2 px each side, and room for the text cursor after the text.
    const int room = field->style()->subElementRect(QStyle::SE_LineEditContents, &frame, field).width() -
                     margins.left() - margins.right() - 4 - 1;
    // Goes down by half a point at a time and stops at 7 points even if the text is still too
    // wide. A font sized in pixels reports a point size of -1 and is therefore left as it is.
    while (QFontMetrics(font).horizontalAdvance(text) > room && font.pointSizeF() > 7)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    if (field->font() != font) field->setFont(font);
}

void ShowTemperatures(MainForm& f, const ProgVarRec& pv) {
    for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
        std::string text;
        if (!TemperatureText(pv, role, text)) continue;
        QLineEdit* field = f.temp[static_cast<size_t>(role)];
        const QString t = QString::fromStdString(text);
        // An unchanged text skips the font fitting, which would otherwise be repeated on every
        // refresh.
        if (field->text() == t) continue;
        FitFieldFont(field, t);
        ShowFieldText(field, t);
        // The tip holds the whole text in case it is still cut at the smallest font size.
        field->setToolTip(t);
    }
}

namespace {
// Pointers to members in the order of the threshold numbers, the upper d5 limit before the lower;
// a new threshold needs its entry at the matching position.
constexpr int16_t SettingsRec::*kThresholdSettings[kThresholdCount] = {
    &SettingsRec::d1_Limit,
    &SettingsRec::d2_Limit,
    &SettingsRec::d3_Limit,
    &SettingsRec::d4_Limit,
    &SettingsRec::d5_LimitMax,
    &SettingsRec::d5_LimitMin,
};
}  // namespace

// The index is not checked, so callers must keep it within 0..kThresholdCount - 1, as
// OnThresholdStep does before it gets here.
int16_t& ThresholdSetting(SettingsRec& s, int threshold) { return s.*kThresholdSettings[threshold]; }
int16_t ThresholdSetting(const SettingsRec& s, int threshold) { return s.*kThresholdSettings[threshold]; }

void ShowThresholds(MainForm& f, const SettingsRec& s) {
    for (int i = 0; i < kThresholdCount; ++i)
        FormatTenths(f.threshold[static_cast<size_t>(i)], ThresholdSetting(s, i), true);
}

bool ConfirmAction(QWidget* parent, const std::string& question) {
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kProductTitle), QString::fromStdString(question),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // No is both the default and the escape button, so Enter pressed at once, Escape and the close
    // box all decline.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void OnColumnButton(Plant& p, QWidget* parent, int button) {
    struct Action {
        int column;
        int command;
        const char* question;
    };
    // Indexed by button number. A null question means the command runs without asking; the others
    // ask only while CheckStopColumn is set.
    static const Action kActions[kButtonCount] = {
        {ColRectification, CmdStart, nullptr},
        {ColRectification, CmdPause, nullptr},
        {ColRectification, CmdStop, "Остановить работу колонки 1 (Ректификация)?"},
        {ColRectification, CmdSkip, "Пропустить текущий режим колонки 1 (Ректификация)?"},
        {ColDistillation, CmdStart, nullptr},
        {ColDistillation, CmdStop, "Остановить работу колонки 2 (Дистилляция)?"},
        {ColMash, CmdStart, nullptr},
        {ColMash, CmdStop, "Остановить работу колонки 3 (Брага)?"},
    };
    if (button < 0 || button >= kButtonCount) return;
    const Action& a = kActions[button];
    if (a.question && p.Settings.CheckStopColumn && !ConfirmAction(parent, a.question)) return;
    ColumnCommand(p, a.column, a.command, 0);
}

void OnValveToggle(Plant& p, MainForm& f, int valve, bool pressed) {
    if (valve < 1 || valve > kValveCount) return;
    if (pressed) {
        // At most one valve is shown open: pressing valve 2 releases all the others and turns
        // their lamps off.
        for (int k = 1; k <= kValveCount; ++k) {
            QPushButton* b = f.valve[static_cast<size_t>(k - 1)];
            const bool mine = k == valve;
            b->setChecked(mine);
            b->setText(QString::fromUtf8(mine ? kValveOpen : kValveClosed));
            SetLamp(f, LampValve1 + k - 1, mine ? LampOn : LampOff);
        }
        // Holds the number of the open valve, not a bit mask: valve 3 is stored as 3, and 0 means
        // none.
        p.ProgVar.Logic.Col1.ControlValves = static_cast<uint8_t>(valve);
    } else {
        f.valve[static_cast<size_t>(valve - 1)]->setText(QString::fromUtf8(kValveClosed));
        SetLamp(f, LampValve1 + valve - 1, LampOff);
        p.ProgVar.Logic.Col1.ControlValves = 0;
    }
}

void OnThresholdStep(Plant& p, MainForm& f, int threshold, int value) {
    if (threshold < 0 || threshold >= kThresholdCount) return;
    const auto v = static_cast<int16_t>(value);
    // The box has already moved to the value, so only its text is refreshed; going through
    // ShowValue would also reset its range.
    FormatTenths(f.threshold[static_cast<size_t>(threshold)], v, false);
    ThresholdSetting(p.Settings, threshold) = v;
    ScheduleSave(p);
}

void OnGraphAutoScroll(Plant& p, bool on) {
    p.Settings.GraphAutoScroll = on ? 1 : 0;
    ScheduleSave(p);
}

void OnLogAutoScroll(Plant& p, bool on) {
    // AutoScroll is the flag of the message list; the graph has its own, GraphAutoScroll.
    p.Settings.AutoScroll = on ? 1 : 0;
    ScheduleSave(p);
}
