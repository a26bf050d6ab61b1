/*
 * Turns values into what the operator sees and scrolls: tenths as decimal text, a borrowed image,
 * and a message list that grows cheaply. A new line goes from AppendLine into the model, whose
 * insert notice reaches rowsInserted; that adjusts the scroll bar and repaints from the new row
 * down. The scroll bar's value is the first row shown, and painting, hit testing and selection
 * derive their pixels from it and from one cached row height. A change of line count, font or
 * style therefore has to pass through updateGeometries before the scroll range is right again.
 */
#include "ui/Widgets.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QCursor>
#include <QPaintEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>

#include "ui/Resources.h"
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

void TenthsSpinBox::ShowValue(int value) {
    // Blocked before setRange as well as setValue: narrowing the range can clamp the old value,
    // which would be reported as a change too.
    const QSignalBlocker block(this);
    // Widened just enough to hold the value, since setValue would clamp it otherwise: -600 gives
    // -600..1250, 1300 gives -550..1300. A value inside the limits brings back the normal range.
    setRange(std::min(kMin, value), std::max(kMax, value));
    setValue(value);
}

void TenthsSpinBox::wheelEvent(QWheelEvent* e) { e->ignore(); }

void TenthsSpinBox::contextMenuEvent(QContextMenuEvent* e) {
    // The caller owns the menu createStandardContextMenu returns, so it is deleted here once exec
    // has come back.
    std::unique_ptr<QMenu> menu(lineEdit()->createStandardContextMenu());
    menu->exec(e->globalPos());
    e->accept();
}

// Compares with kMin and kMax because ShowValue may have widened the range. With 1300 loaded and
// one step down to 1299, the base class would still offer the up arrow (its maximum is 1300); the
// check on kMax takes it away.
QAbstractSpinBox::StepEnabled TenthsSpinBox::stepEnabled() const {
    StepEnabled e = QSpinBox::stepEnabled();
    if (value() >= kMax) e &= ~StepUpEnabled;
    if (value() <= kMin) e &= ~StepDownEnabled;
    return e;
}

void TenthsSpinBox::stepBy(int steps) {
    const int step = steps > 0 ? 1 : steps < 0 ? -1
                                               : 0;
    // The base stepBy stops only at the current range, which may be wider than kMin..kMax, so the
    // outward direction is refused here too.
    if ((step > 0 && value() >= kMax) || (step < 0 && value() <= kMin)) return;
    QSpinBox::stepBy(step);
    lineEdit()->deselect();
}

QString TenthsSpinBox::textFromValue(int value) const {
    return QString::fromStdString(FormatTenths(value));
}

// Reverses textFromValue: "12.5" becomes 125, and a finer text is rounded to the nearest tenth,
// 12.46 to 125. Text that is not a number keeps the value in force.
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
    // Checked against the current range, not kMin and kMax, so that a value ShowValue widened the
    // range for still counts as acceptable: 130.0 gives 1300, which passes while the maximum is
    // 1300.
    return t >= minimum() && t <= maximum() ? QValidator::Acceptable : QValidator::Invalid;
}

GraphCanvas::GraphCanvas(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    // Qt no longer clears the background before paintEvent, which is why a missing image has to be
    // painted as a white area there.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Keeps the pointer without copying the image and repaints even when the pointer is unchanged, so
// a picture redrawn in place is shown by passing it again.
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
    // The maximum of a QScrollBar is the highest value it can take, while the one passed in counts
    // the visible page as well; GraphScrollTop converts between them.
    bar_->setRange(minimum, GraphScrollTop(minimum, maximum, pageLen));
    bar_->setPageStep(pageLen);
}

void QtGraphScrollBar::SetScrollPosition(int32_t pos) {
    if (!bar_) return;
    const QSignalBlocker block(bar_);
    bar_->setValue(pos);
}

int32_t QtGraphScrollBar::ScrollPosition() const { return bar_ ? bar_->value() : 0; }

LogModel::LogModel(QObject* parent) : QAbstractListModel(parent) {}

void LogModel::Append(std::string_view text, uint8_t level) {
    // The longest length the 30-bit Length field can hold, 1073741823 bytes; text beyond it is cut
    // off.
    constexpr size_t kMaxLength = (size_t{1} << 30) - 1;
    const size_t len = std::min(text.size(), kMaxLength);
    // A line is never split over two blocks. With 1048500 of the 1048576 bytes used, a line of 100
    // does not fit, so it starts a new block at offset 0 and the 76 bytes left over stay unused.
    if (used_ + len > kBlockBytes) {
        // A line longer than a block has a block of its own; the next line opens a new one.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(len, kBlockBytes)));
        used_ = 0;
    }
    const int row = static_cast<int>(lines_.size());
    // beginInsertRows has to come before lines_ grows and endInsertRows after it, because the view
    // reads the new row count as soon as the insertion is closed.
    beginInsertRows(QModelIndex(), row, row);
    std::memcpy(blocks_.back().get() + used_, text.data(), len);
    // Only the two low bits of the level are kept, as Level has no room for more: 5 would be
    // stored as 1.
    lines_.push_back(Line{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(used_),
                          static_cast<uint32_t>(len), static_cast<uint32_t>(level & 3u)});
    used_ = len > kBlockBytes ? kBlockBytes : used_ + len;
    endInsertRows();
}

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || static_cast<size_t>(index.row()) >= lines_.size())
        return {};
    const Line& l = lines_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            // The lines lie end to end without a terminator, so the length must be given. The
            // string is built anew on each request and not kept.
            return QString::fromUtf8(blocks_[l.Block].get() + l.Offset, static_cast<qsizetype>(l.Length));
        case Qt::DecorationRole:
            return LevelIcon(static_cast<int>(l.Level));
        default:
            return {};
    }
}

LogList::LogList(QWidget* parent) : QAbstractItemView(parent), lines_(new LogModel(this)) {
    setModel(lines_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keep the selected row highlighted while another control has the focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

void LogList::AppendLine(std::string_view text, uint8_t level) { lines_->Append(text, level); }

// The maximum is already up to date right after AppendLine, because rowsInserted runs
// updateGeometries within that call.
void LogList::ScrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

// Measures the first row once and uses its height for the whole list. The estimate for an empty
// list is not cached, so the first real line still gets measured. The result is at least 1, since
// other methods divide by it.
int LogList::RowHeight() const {
    if (rowHeight_ > 0) return rowHeight_;
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    if (lines_->rowCount() > 0) {
        const QModelIndex first = lines_->index(0, 0);
        rowHeight_ = std::max(1, itemDelegateForIndex(first)->sizeHint(opt, first).height());
        return rowHeight_;
    }
    // No line to measure yet: the icon or the text, with the delegate's margins.
    return std::max(opt.decorationSize.height(), opt.fontMetrics.height()) + 4;
}

int LogList::FirstRow() const { return verticalScrollBar()->value(); }

// A 100 px viewport with 18 px rows gives 5; the row cut off by the last 10 px is not counted.
int LogList::VisibleRows() const { return std::max(1, viewport()->height() / RowHeight()); }

bool LogList::RowTruncated(const QModelIndex& index) const {
    if (!index.isValid()) return false;
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    return itemDelegateForIndex(index)->sizeHint(opt, index).width() > kColumnWidth;
}

// The rectangle is in viewport coordinates, so rows above the first one shown get a negative y:
// with row 10 on top and 18 px rows, row 8 lies at -36.
QRect LogList::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != lines_) return {};
    const int h = RowHeight();
    // Rows far off the screen: keep the arithmetic inside int.
    const qint64 y = std::clamp<qint64>(qint64{index.row() - FirstRow()} * h, -(qint64{1} << 24), qint64{1} << 24);
    return QRect(0, static_cast<int>(y), kColumnWidth, h);
}

QModelIndex LogList::indexAt(const QPoint& point) const {
    if (point.x() < 0 || point.x() >= kColumnWidth || point.y() < 0) return {};
    // The reverse of visualRect: with row 10 on top and 18 px rows, y = 40 falls on row 12.
    const qint64 row = qint64{FirstRow()} + point.y() / RowHeight();
    if (row >= lines_->rowCount()) return {};
    return lines_->index(static_cast<int>(row), 0);
}

// Targets may lie outside the scroll range, as the bar clamps them: centring row 2 among 10
// visible rows asks for -3 and lands on 0. For a row below the view, EnsureVisible scrolls just
// far enough: row 30 with 10 visible rows puts row 21 on top.
void LogList::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const int row = index.row(), first = FirstRow(), rows = VisibleRows();
    QScrollBar* bar = verticalScrollBar();
    switch (hint) {
        case EnsureVisible:
            if (row < first) bar->setValue(row);
            else if (row >= first + rows) bar->setValue(row - rows + 1);
            break;
        case PositionAtTop: bar->setValue(row); break;
        case PositionAtBottom: bar->setValue(row - rows + 1); break;
        case PositionAtCenter: bar->setValue(row - rows / 2); break;
    }
}

QModelIndex LogList::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int n = lines_->rowCount();
    if (n == 0) return {};
    const QModelIndex current = currentIndex();
    // Without a current row the count starts at -1, so that moving down selects row 0; the clamp
    // at the end catches steps past either end.
    int row = current.isValid() ? current.row() : -1;
    switch (action) {
        case MoveUp:
        case MovePrevious: row = current.isValid() ? row - 1 : 0; break;
        case MoveDown:
        case MoveNext: row += 1; break;
        case MovePageUp: row -= VisibleRows(); break;
        case MovePageDown: row += VisibleRows(); break;
        case MoveHome: row = 0; break;
        case MoveEnd: row = n - 1; break;
        default: return current;
    }
    return lines_->index(std::clamp(row, 0, n - 1), 0);
}

int LogList::verticalOffset() const { return FirstRow() * RowHeight(); }

void LogList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    const QRect r = rect.normalized();
    const int n = lines_->rowCount(), h = RowHeight();
    QItemSelection sel;
    if (n > 0 && r.right() >= 0 && r.left() < kColumnWidth && r.bottom() >= 0) {
        // Rows are found from viewport pixels: with row 10 on top and 18 px rows, a rectangle from
        // y = 20 to 40 covers rows 11 and 12. A part above the viewport is cut to 0, so rows
        // scrolled out of view are not picked up.
        const qint64 top = qint64{FirstRow()} + std::max(0, r.top()) / h;
        const qint64 bottom = std::min<qint64>(n - 1, qint64{FirstRow()} + r.bottom() / h);
        if (top <= bottom)
            sel.select(lines_->index(static_cast<int>(top), 0), lines_->index(static_cast<int>(bottom), 0));
    }
    // Also called with an empty selection, so that flags which clear the old selection take effect
    // when no row was hit.
    selectionModel()->select(sel, flags);
}

QRegion LogList::visualRegionForSelection(const QItemSelection& selection) const {
    // One row more than fits whole, so that a row partly visible at the bottom belongs to the
    // region: 5 whole rows from row 10 are 10 to 14, and last is 15.
    const int first = FirstRow(), last = first + VisibleRows(), h = RowHeight();
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        const int top = std::max(range.top(), first), bottom = std::min(range.bottom(), last);
        if (top <= bottom) region += QRect(0, (top - first) * h, kColumnWidth, (bottom - top + 1) * h);
    }
    return region;
}

void LogList::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (start == 0) rowHeight_ = 0;  // the first line sets the height of all
    updateGeometries();
    // Only the new rows are painted, if they show at all.
    const qint64 y = qint64{start - FirstRow()} * RowHeight();
    if (y < viewport()->height()) viewport()->update(QRect(0, static_cast<int>(y), kColumnWidth, viewport()->height()));
}

void LogList::updateGeometries() {
    const int rows = VisibleRows();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(rows);
    bar->setRange(0, std::max(0, lines_->rowCount() - rows));
    QAbstractItemView::updateGeometries();
}

// The scroll bar counts rows. A move by a few rows shifts the picture and paints only the rows
// that come into view (auto-scroll moves by one row a message); a longer one paints afresh.
void LogList::scrollContentsBy(int, int dy) {
    // dy is the old value minus the new one, so scrolling down by one row gives -1 and moves the
    // picture up by one row height.
    if (dy != 0 && std::abs(dy) < VisibleRows()) viewport()->scroll(0, dy * RowHeight());
    else viewport()->update();
}

void LogList::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    if (isActiveWindow()) base.state |= QStyle::State_Active;
    else base.state &= ~QStyle::State_Active;
    const int n = lines_->rowCount(), first = FirstRow(), h = RowHeight();
    // Only the rows in the region to paint.
    const QRect area = e->rect();
    // Dividing the bottom pixel by the row height includes a row that is only partly inside the
    // area.
    const int last = std::min(n - 1, first + area.bottom() / h);
    const int top = first + std::max(0, area.top()) / h;
    const QModelIndex current = currentIndex();
    const QModelIndex hover =
        viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
    for (int row = top; row <= last; ++row) {
        const QModelIndex idx = lines_->index(row, 0);
        // Each row starts from a fresh copy of base, otherwise the selected, focus or hover state
        // of one row would carry over to those after it.
        QStyleOptionViewItem opt = base;
        opt.rect = QRect(0, (row - first) * h, kColumnWidth, h);
        if (selectionModel()->isSelected(idx)) opt.state |= QStyle::State_Selected;
        if (idx == current && hasFocus()) opt.state |= QStyle::State_HasFocus;
        if (idx == hover) opt.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(idx)->paint(&painter, opt, idx);
    }
}

void LogList::changeEvent(QEvent* e) {
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        // The cached height belongs to the old font or style; updateGeometries measures again
        // through VisibleRows and sets the page and range to match.
        rowHeight_ = 0;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(e);
}

// The event must be a tooltip event, since the cast is unchecked. cut is also called with an
// invalid index when the pointer is over no cell, and has to answer false then. The cell's
// rectangle is passed on so that the tip goes away once the pointer leaves the cell.
void TipForCutCell(QAbstractItemView& view, QEvent* e, const std::function<bool(const QModelIndex&)>& cut) {
    auto* he = static_cast<QHelpEvent*>(e);
    const QModelIndex idx = view.indexAt(he->pos());
    if (cut(idx)) {
        QToolTip::showText(he->globalPos(), idx.data(Qt::DisplayRole).toString(), view.viewport(), view.visualRect(idx));
    } else {
        QToolTip::hideText();
        e->ignore();
    }
}

bool LogList::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        TipForCutCell(*this, e, [this](const QModelIndex& idx) { return RowTruncated(idx); });
        // Reported as handled even without a tip, so that the base class does not ask the delegate
        // for one of its own.
        return true;
    }
    return QAbstractItemView::viewportEvent(e);
}
