#include "ui/Widgets.h"

#include <QWheelEvent>

#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>

#include "ui/WinFunct.h"

TenthsSpinBox::TenthsSpinBox(QWidget* parent) : QSpinBox(parent) {
    setRange(kMin, kMax);
    setSingleStep(1);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setKeyboardTracking(false);
    // The line edit is read-only, not the spin box: a read-only spin box also disables its arrows.
    lineEdit()->setReadOnly(true);
}

QString TenthsSpinBox::ShownText() const { return lineEdit()->text(); }
void TenthsSpinBox::SetShownText(const QString& text) {
    // Quietly: a text change the box sees counts as typing, and it would turn the text into its
    // value (and so into the setting) when it next loses the focus or is hidden.
    const QSignalBlocker block(lineEdit());
    lineEdit()->setText(text);
}

void TenthsSpinBox::wheelEvent(QWheelEvent* e) { e->ignore(); }

void TenthsSpinBox::stepBy(int steps) { QSpinBox::stepBy(steps > 0 ? 1 : steps < 0 ? -1 : 0); }

QString TenthsSpinBox::textFromValue(int value) const {
    return QString::fromStdString(FormatTenths(value));
}

int TenthsSpinBox::valueFromText(const QString& text) const {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? qRound(v * 10.0) : value();
}

QValidator::State TenthsSpinBox::validate(QString& input, int&) const {
    bool ok = false;
    const double v = input.trimmed().toDouble(&ok);
    if (!ok) return QValidator::Intermediate;
    const int t = qRound(v * 10.0);
    return t >= kMin && t <= kMax ? QValidator::Acceptable : QValidator::Invalid;
}

GraphCanvas::GraphCanvas(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GraphCanvas::SetSource(const QImage* img) {
    source_ = img;
    update(contentsRect());
}

void GraphCanvas::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    QPainter p(this);
    const QRect r = contentsRect();
    if (!source_ || source_->isNull()) {
        p.fillRect(r, Qt::white);
        return;
    }
    p.drawImage(r.topLeft(), *source_);
}

void QtGraphScrollBar::SetScrollRange(int32_t minimum, int32_t maximum, int32_t pageLen) {
    if (!bar_) return;
    const QSignalBlocker block(bar_);
    bar_->setRange(minimum, GraphScrollTop(minimum, maximum, pageLen));
    bar_->setPageStep(pageLen);
}

void QtGraphScrollBar::SetScrollPosition(int32_t pos) {
    if (!bar_) return;
    const QSignalBlocker block(bar_);
    bar_->setValue(pos);
}

int32_t QtGraphScrollBar::ScrollPosition() const { return bar_ ? bar_->value() : 0; }

LogList::LogList(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setHeaderLabels({QString()});
    header()->setStretchLastSection(false);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setColumnWidth(0, 458);
    // Keep the selected row highlighted while another control has the focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

bool LogList::RowTruncated(const QModelIndex& index) const {
    if (!index.isValid()) return false;
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    const int needed = itemDelegate()->sizeHint(opt, index).width();
    return needed > columnWidth(index.column());
}

bool LogList::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const QModelIndex idx = indexAt(he->pos());
        if (RowTruncated(idx)) {
            QToolTip::showText(he->globalPos(), idx.data(Qt::DisplayRole).toString(), viewport(), visualRect(idx));
        } else {
            QToolTip::hideText();
            e->ignore();
        }
        return true;
    }
    return QTreeWidget::viewportEvent(e);
}
