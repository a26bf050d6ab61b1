// Small widgets of the main window (also used by the other windows).
#pragma once

#include <QFrame>
#include <QScrollBar>
#include <QImage>
#include <QPointer>
#include <QSpinBox>
#include <QTreeWidget>

#include "graph/Graph.h"

// A temperature threshold in tenths of a degree, shown as "12.5". The text cannot be typed
// into: the value changes only through the arrows (and the arrow keys), one tenth a step. The
// mouse wheel is passed on: a scroll over the panel must not move a safety threshold.
class TenthsSpinBox : public QSpinBox {
    Q_OBJECT
public:
    static constexpr int kMin = -550;   // -55.0 °C
    static constexpr int kMax = 1250;   // 125.0 °C
    explicit TenthsSpinBox(QWidget* parent = nullptr);
    // The text shown, as the operator sees it.
    QString ShownText() const;
    void SetShownText(const QString& text);
    // One tenth per step, also for the page keys and Ctrl+wheel, which Qt would make ten.
    void stepBy(int steps) override;

protected:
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

// The message list: one column, no header, whole-row single selection that stays visible
// without focus, and the full text as a tip for rows too long for the column.
class LogList : public QTreeWidget {
    Q_OBJECT
public:
    explicit LogList(QWidget* parent = nullptr);
    // True when the row's text does not fit its column (and so gets a tip).
    bool RowTruncated(const QModelIndex& index) const;

protected:
    bool viewportEvent(QEvent* e) override;
};
