// The mouse, the wheel and the keys: selecting and moving the cursor.
#include "app/LogView.h"

#include "log/LogStore.h"
#include "log/Utf8Offsets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

qint64 LogView::offsetAt(const QPoint& point) const {
    const QList<PlacedRow> rows = placeRows();
    if (rows.isEmpty())
        return 0;
    if (point.y() < rows.first().top)
        return rows_.rowStart(rows.first().pos);
    for (const PlacedRow& row : rows)
        if (point.y() < row.top + row.height)
            return rows_.offsetAtX(row.pos, point.x() - inset);
    return store_.size() > 0 && point.y() >= rows.last().top + rows.last().height
               ? rows_.rowEnd(rows.last().pos)
               : rows_.offsetAtX(rows.last().pos, point.x() - inset);
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const qint64 at = offsetAt(event->position().toPoint());
    goalX_ = -1;
    setSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    // Dragging past an edge scrolls on.
    if (at.y() < 0)
        scrollRows(-1);
    else if (at.y() > viewport()->height())
        scrollRows(1);
    setSelection(anchor_, offsetAt(at));
}

void LogView::wheelEvent(QWheelEvent* event) {
    // Three rows a notch, as elsewhere on the desktop.
    wheelRemainder_ += event->angleDelta().y();
    const int rows = wheelRemainder_ / 40;
    wheelRemainder_ -= rows * 40;
    if (rows != 0)
        scrollRows(-rows);
    event->accept();
}

void LogView::moveCursor(qint64 position, bool extend) {
    setSelection(extend ? anchor_ : position, position);
    ensureVisible(position);
}

void LogView::moveVertically(int rows, bool extend) {
    if (goalX_ < 0)
        goalX_ = inset + rows_.xOf(position_);
    RowPos pos = rows_.rowOf(position_);
    qint64 target = -1;
    for (; rows > 0; --rows)
        if (!rows_.nextRow(pos)) {
            target = store_.size();
            break;
        }
    for (; rows < 0; ++rows)
        if (!rows_.previousRow(pos)) {
            target = 0;
            break;
        }
    if (target < 0)
        target = rows_.offsetAtX(pos, goalX_ - inset);
    const qreal keep = goalX_;
    moveCursor(target, extend);
    goalX_ = keep;
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    auto nextChar = [this](qint64 at) {
        if (at >= store_.size())
            return at;
        for (++at; at < store_.size() && isUtf8Continuation(store_.byteAt(at));)
            ++at;
        return at;
    };
    auto previousChar = [this](qint64 at) {
        if (at <= 0)
            return at;
        for (--at; at > 0 && isUtf8Continuation(store_.byteAt(at));)
            --at;
        return at;
    };
    const struct {
        QKeySequence::StandardKey move, select;
        int kind;
    } keys[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, 0},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, 1},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, 2},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, 3},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, 4},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, 5},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, 6},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, 7},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, 8},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, 9},
    };
    for (const auto& key : keys) {
        const bool extend = event->matches(key.select);
        if (!extend && !event->matches(key.move))
            continue;
        if (key.kind != 2 && key.kind != 3 && key.kind != 4 && key.kind != 5)
            goalX_ = -1;
        switch (key.kind) {
        case 0:
            moveCursor(nextChar(position_), extend);
            break;
        case 1:
            moveCursor(previousChar(position_), extend);
            break;
        case 2:
            moveVertically(1, extend);
            break;
        case 3:
            moveVertically(-1, extend);
            break;
        case 4:
            moveVertically(pageRows(), extend);
            break;
        case 5:
            moveVertically(-pageRows(), extend);
            break;
        case 6:
            moveCursor(rows_.rowStart(rows_.rowOf(position_)), extend);
            break;
        case 7:
            moveCursor(rows_.rowEnd(rows_.rowOf(position_)), extend);
            break;
        case 8:
            moveCursor(0, extend);
            break;
        case 9:
            moveCursor(store_.size(), extend);
            break;
        }
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
