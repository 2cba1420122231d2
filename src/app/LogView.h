#pragma once

#include "app/LogRows.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QTimer>

class LogStore;

// A read-only, selectable view of a LogStore that lays out only what is on
// screen, so its cost does not grow with the log. Text wraps at the view's
// width; very long lines are laid out in pieces of a few kilobytes, each piece
// starting a new row (app/LogRows.h). Appends are shown at most once a frame,
// scrolled to the end. Its code: the view and its scrolling here, painting in
// LogViewPainting.cpp, the keys and the mouse in LogViewInput.cpp.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
    // What the Edit menu may do here: Copy with a selection, Select All with text.
    Q_PROPERTY(bool copyAvailable READ hasSelection NOTIFY copyAvailable)
    Q_PROPERTY(bool selectAllAvailable READ hasText)

  public:
    // The inset around the text, in both directions.
    static constexpr int inset = 6;

    explicit LogView(const LogStore& store, QWidget* parent = nullptr);
    ~LogView() override;

    // The store grew: scroll to its end and repaint within a frame.
    void noteAppended();

    QString text() const;
    bool hasText() const;
    bool hasSelection() const { return anchor_ != position_; }
    QString selectedText() const;
    qint64 selectionStart() const { return std::min(anchor_, position_); }
    qint64 selectionEnd() const { return std::max(anchor_, position_); }
    // Selects the bytes between two offsets of the store (either order).
    void setSelection(qint64 anchor, qint64 position);
    bool isFollowingEnd() const { return follow_; }

    // A row on screen, as the range of the store's bytes it shows.
    struct Row {
        qint64 from = 0;
        qint64 to = 0;
        int top = 0; // in viewport coordinates
        bool operator==(const Row&) const = default;
    };
    QList<Row> visibleRows() const;

  public Q_SLOTS:
    void copy();
    void selectAll();

  Q_SIGNALS:
    // Whether there is now a selection to copy.
    void copyAvailable(bool available);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    using RowPos = LogRows::RowPos;
    struct PlacedRow {
        RowPos pos;
        qreal top = 0;
        qreal height = 0;
    };

    QList<PlacedRow> placeRows() const;
    RowPos topForBottomRow(const RowPos& bottom) const;
    RowPos lastPageTop() const;
    bool reachesEndFrom(const RowPos& top) const;
    void scrollToRow(const RowPos& top);
    void scrollRows(int rows);
    void ensureVisible(qint64 offset);
    qint64 offsetAt(const QPoint& point) const;
    void moveCursor(qint64 position, bool extend);
    void moveVertically(int rows, bool extend);
    void syncScrollBar();
    void scrollBarMoved(int value);
    void scrollBarAction(int action);
    int pageRows() const;
    qreal wrapWidth() const;

    const LogStore& store_;
    qint64 topByte_ = 0;  // the first row shown, when not following the end
    bool follow_ = true;  // the end is shown at the bottom
    qint64 anchor_ = 0;   // the fixed end of the selection
    qint64 position_ = 0; // the moving end (the cursor)
    qreal goalX_ = -1;    // the column kept by vertical moves
    int wheelRemainder_ = 0;
    bool syncingBar_ = false;
    QTimer frame_;
    LogRows rows_; // the store's rows at this view's font and width
};
