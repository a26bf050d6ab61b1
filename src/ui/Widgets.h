// Small widgets of the main window (also used by the other windows).
#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QFrame>
#include <QScrollBar>
#include <QImage>
#include <QPointer>
#include <QSpinBox>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "graph/Graph.h"

// The answer of an item view to a tooltip event over its viewport: the whole text of the cell
// under the pointer when cut says the view shows it shortened, else no tip at all.
void TipForCutCell(QAbstractItemView& view, QEvent* e, const std::function<bool(const QModelIndex&)>& cut);

// A temperature threshold in tenths of a degree, shown as "12.5". The text cannot be typed
// into: the value changes only through the arrows (and the arrow keys), one tenth a step. The
// mouse wheel is passed on: a scroll over the panel must not move a safety threshold.
class TenthsSpinBox : public QSpinBox {
    Q_OBJECT
public:
    static constexpr int kMin = -550;  // -55.0 °C
    static constexpr int kMax = 1250;  // 125.0 °C
    explicit TenthsSpinBox(QWidget* parent = nullptr);
    // The text shown, as the operator sees it.
    QString ShownText() const;
    void SetShownText(const QString& text);
    // The value in force, without reporting it as the operator's change. A value the file
    // brought from outside -55.0 ... 125.0 is shown as it is, not as the end of the range; the
    // arrows then only lead back into the range.
    void ShowValue(int value);
    // One tenth per step, also for the page keys and Ctrl+wheel, which Qt would make ten; the
    // text is not left selected, as if it were being typed over.
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    // Only the text's own menu (copy, select all): Qt's "Шаг вверх" / "Шаг вниз" would change
    // a safety threshold by the mouse's right button.
    void contextMenuEvent(QContextMenuEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
};

// The graph's drawing surface: shows the image the graph module renders (and keeps), inside a
// sunken frame.
class GraphCanvas : public QFrame {
    Q_OBJECT
public:
    explicit GraphCanvas(QWidget* parent = nullptr);
    // Size of the drawable area inside the frame.
    QSize CanvasSize() const { return contentsRect().size(); }
    // The image to show; nullptr shows an empty white surface. The image must outlive its use.
    void SetSource(const QImage* img);
    const QImage* Source() const { return source_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    const QImage* source_ = nullptr;
};

// The graph module's scroll bar over a QScrollBar. The module sets the range in the Windows
// sense (positions min..max, a page visible at once); the bar's own signals are blocked while
// it does, so only the operator's moves are reported. Once the bar is gone it does nothing.
class QtGraphScrollBar : public GraphScrollBar {
public:
    explicit QtGraphScrollBar(QScrollBar* bar) : bar_(bar) {}
    void SetScrollRange(int32_t minimum, int32_t maximum, int32_t pageLen) override;
    void SetScrollPosition(int32_t pos) override;
    int32_t ScrollPosition() const override;

private:
    QPointer<QScrollBar> bar_;
};

// The lines of the message list, as compact as they can be read back: UTF-8 text packed into
// large blocks that never move, and 12 bytes of index per line. Appending costs the same
// with a hundred lines as with millions (no block or index is ever copied when they grow).
class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogModel(QObject* parent = nullptr);
    void Append(std::string_view text, uint8_t level);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display: the line; decoration: its level's icon.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    static constexpr size_t kBlockBytes = size_t{1} << 20;
    struct Line {
        uint32_t Block;
        uint32_t Offset;
        uint32_t Length : 30;
        uint32_t Level : 2;
    };
    std::deque<Line> lines_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = kBlockBytes;  // bytes used of the last block (none yet)
};

// The message list: one 458-px column without a header, whole-row single selection that stays
// visible without focus, and the full text as a tip for rows too long for the column. Its
// rows all have one height, so it places them by arithmetic: a new line costs the same
// however many came before (the item views of Qt lay every row out again on each insertion).
// The scroll bar counts rows.
class LogList : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 458;
    explicit LogList(QWidget* parent = nullptr);
    // Adds one line (text and level icon) at the end; the view does not move.
    void AppendLine(std::string_view text, uint8_t level);
    // Makes the last line visible at the bottom.
    void ScrollToEnd();
    int ColumnWidth() const { return kColumnWidth; }
    int RowHeight() const;
    // True when the row's text does not fit its column (and so gets a tip).
    bool RowTruncated(const QModelIndex& index) const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    int FirstRow() const;
    int VisibleRows() const;  // rows wholly inside the viewport, at least 1

    LogModel* lines_;            // a child: lives as long as the view
    mutable int rowHeight_ = 0;  // 0: measure again
};
