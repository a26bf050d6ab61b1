#include "ui/SettingsWindow.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include <algorithm>

#include "core/Plant.h"
#include "core/Settings.h"

namespace {

// Places `w` (not yet shown) with its inner rectangle centred on the owner's, kept on the
// owner's screen. Its frame is taken to be the owner's: the same window manager decorates both.
void CentreOn(QWidget* w, const QWidget* owner) {
    const QRect inner = owner->geometry();
    const QRect outer = owner->frameGeometry();
    const QPoint frameTopLeft = inner.topLeft() - outer.topLeft();
    const QSize frameExtra = outer.size() - inner.size();

    QRect r(QPoint(0, 0), w->size());
    r.moveCenter(inner.center());
    QRect framed(r.topLeft() - frameTopLeft, r.size() + frameExtra);
    if (const QScreen* screen = owner->screen()) {
        const QRect avail = screen->availableGeometry();
        framed.moveLeft(std::max(avail.left(), std::min(framed.left(), avail.right() + 1 - framed.width())));
        framed.moveTop(std::max(avail.top(), std::min(framed.top(), avail.bottom() + 1 - framed.height())));
    }
    w->move(framed.topLeft());
}

}  // namespace

SettingsWindow::SettingsWindow(Plant& p, std::function<void()> applied, QWidget* owner)
    : QDialog(owner), plant_(p), applied_(std::move(applied)) {
    setWindowTitle(QStringLiteral("Основные настройки программы"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kSettingsWidth, kSettingsHeight);
    setSizeGripEnabled(false);
    // Closed means gone: the next opening fills a new window from the settings.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);

    setFont(SettingFormFont());
    BuildSettingForm(this, form_);
    form_.ok->setDefault(true);

    connect(form_.ok, &QPushButton::clicked, this, [this] {
        if (Apply()) accept();
    });
    connect(form_.apply, &QPushButton::clicked, this, &SettingsWindow::Apply);
    connect(form_.cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (SettingCheck c : {CheckCheck_d6, CheckCheckSavesSec, CheckCheckModify, CheckCheckMaxTermo})
        connect(form_.check[c], &QCheckBox::toggled, this, [this] { UpdateDependentControls(form_); });
    connect(form_.colorList, &QComboBox::currentIndexChanged, this, [this] { ShowSelectedColor(form_); });
    connect(form_.swatch, &ColorSwatch::chooseRequested, this, &SettingsWindow::ChooseColor);
}

SettingsWindow* SettingsWindow::Open(QPointer<SettingsWindow>& slot, Plant& p, std::function<void()> applied,
                                     QWidget* owner, int page) {
    SettingsWindow* w = slot;
    // A window that has just been closed waits for its deletion: it counts as gone.
    if (w && w->closed_) w = nullptr;
    if (!w) {
        w = new SettingsWindow(p, std::move(applied), owner);
        FillSettingForm(w->form_, p.Settings);
        CentreOn(w, owner);
        slot = w;
    } else if (w->windowState() & Qt::WindowMinimized) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    }
    if (page >= 0 && page < kPageCount) w->form_.tabs->setCurrentIndex(page);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

void SettingsWindow::done(int r) {
    closed_ = true;
    QDialog::done(r);
}

void SettingsWindow::SetGraphAutoScroll(bool on) { form_.check[CheckGraphAutoScroll]->setChecked(on); }
void SettingsWindow::SetLogAutoScroll(bool on) { form_.check[CheckLogAutoScroll]->setChecked(on); }

bool SettingsWindow::Apply() {
    SettingsRec edited = plant_.Settings;
    ReadSettingForm(form_, edited);
    const std::vector<UnworkableValue> unworkable = UnworkableValues(edited);
    if (!unworkable.empty() && !AskToKeep(unworkable)) return false;
    // Read again: the question's own event loop may have let the main window change a threshold.
    ReadSettingForm(form_, plant_.Settings);
    if (applied_) applied_();
    // A failed save logs its warning; the settings in memory keep the new values all the same.
    SaveSettings(plant_);
    return true;
}

// A mistyped or emptied field would be stored as a value the controller cannot work with:
// the operator is told which and why, and "Нет" (the default, also Escape) goes back to the
// first such field with nothing stored.
bool SettingsWindow::AskToKeep(const std::vector<UnworkableValue>& unworkable) {
    QStringList lines;
    for (const UnworkableValue& u : unworkable) lines << u.text;
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("С этими значениями колонка 1 (Ректификация) не сможет работать как следует:\n\n") +
                        lines.join(u'\n') + QStringLiteral("\n\nСохранить их?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // The box runs its own event loop: this window may be gone when it returns.
    const QPointer<SettingsWindow> self(this);
    const bool keep = box.exec() == QMessageBox::Yes;
    if (!self) return false;
    if (!keep) {
        QLineEdit* first = form_.field[unworkable.front().field];
        form_.tabs->setCurrentWidget(first->parentWidget());
        first->setFocus(Qt::OtherFocusReason);
        first->selectAll();
    }
    return keep;
}

void SettingsWindow::ChooseColor() {
    QComboBox* list = form_.colorList;
    const int item = list->currentIndex();
    if (item < 0) return;
    const QColor initial = SettingColor(static_cast<int32_t>(list->itemData(item).toInt()));
    // The chooser runs its own event loop: this window may be gone when it returns.
    const QPointer<SettingsWindow> self(this);
    const QColor chosen = QColorDialog::getColor(initial, this);
    if (!self || !chosen.isValid()) return;
    list->setItemData(item, static_cast<int>(SettingColorValue(chosen)));
    ShowSelectedColor(form_);
}
