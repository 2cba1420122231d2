#include "app/LogView.h"

#include "log/LogStore.h"
#include "log/Utf8Offsets.h"
#include "platform/Utf8StreamDecoder.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

namespace {

// Longest piece of a line laid out at once; longer lines continue on a new row.
constexpr qint64 segmentBytes = 4096;
// Layouts kept between paints; more are dropped all at once.
constexpr qsizetype maxCachedLayouts = 1024;

} // namespace

struct LogView::SegmentLayout {
    Segment seg;
    QString text;
    QTextLayout layout;
};

LogView::LogView(const LogStore& store, QWidget* parent)
    : QAbstractScrollArea(parent), store_(store) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    mono.setWeight(QFont::Normal);
    setFont(mono);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::StyledPanel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    frame_.setSingleShot(true);
    frame_.setInterval(16);
    connect(&frame_, &QTimer::timeout, this, [this] {
        if (!isVisible())
            return;
        syncScrollBar();
        viewport()->update();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::scrollBarMoved);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &LogView::scrollBarAction);
}

LogView::~LogView() = default;

void LogView::noteAppended() {
    follow_ = true;
    if (!frame_.isActive())
        frame_.start();
}

QString LogView::text() const {
    return textOfUtf8(store_.all());
}

bool LogView::hasText() const {
    return store_.size() > 0;
}

QString LogView::selectedText() const {
    return textOfUtf8(store_.bytes(selectionStart(), selectionEnd()));
}

void LogView::setSelection(qint64 anchor, qint64 position) {
    const bool had = hasSelection();
    anchor_ = std::clamp<qint64>(anchor, 0, store_.size());
    position_ = std::clamp<qint64>(position, 0, store_.size());
    viewport()->update();
    if (had != hasSelection())
        Q_EMIT copyAvailable(hasSelection());
}

void LogView::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::selectAll() {
    setSelection(0, store_.size());
}

// --- Segments: lines cut into pieces of at most segmentBytes, on character starts.

qint64 LogView::boundary(qint64 lineStart, qint64 lineEnd, qint64 index) const {
    if (index == 0)
        return lineStart;
    qint64 at = lineStart + index * segmentBytes;
    if (at >= lineEnd)
        return lineEnd;
    while (at > lineStart && isUtf8Continuation(store_.byteAt(at)))
        --at;
    return at;
}

LogView::Segment LogView::segmentAt(qint64 offset) const {
    offset = std::clamp<qint64>(offset, 0, store_.size());
    const qint64 line = store_.lineAt(offset);
    const qint64 start = store_.lineStart(line);
    const qint64 end = store_.lineEnd(line);
    const qint64 at = std::min(offset, end);
    qint64 i = (at - start) / segmentBytes;
    while (i > 0 && boundary(start, end, i) > at)
        --i;
    while (boundary(start, end, i + 1) <= at && boundary(start, end, i + 1) < end)
        ++i;
    // The end of a line belongs to its last piece, not to an empty one after it.
    if (i > 0 && boundary(start, end, i) == end)
        --i;
    return {boundary(start, end, i), boundary(start, end, i + 1), line};
}

bool LogView::nextSegment(Segment& seg) const {
    if (seg.end < store_.lineEnd(seg.line)) {
        seg = segmentAt(seg.end);
        return true;
    }
    if (seg.line + 1 >= store_.lineCount())
        return false;
    seg = segmentAt(store_.lineStart(seg.line + 1));
    return true;
}

bool LogView::previousSegment(Segment& seg) const {
    if (seg.start > store_.lineStart(seg.line)) {
        seg = segmentAt(seg.start - 1);
        return true;
    }
    if (seg.line == 0)
        return false;
    seg = segmentAt(store_.lineEnd(seg.line - 1));
    return true;
}

qreal LogView::wrapWidth() const {
    return std::max<qreal>(1, viewport()->width() - 2 * inset);
}

std::shared_ptr<LogView::SegmentLayout> LogView::layoutOf(const Segment& seg) const {
    const qreal width = wrapWidth();
    if (width != layoutWidth_ || layouts_.size() > maxCachedLayouts) {
        layouts_.clear();
        layoutWidth_ = width;
    }
    auto found = layouts_.constFind(seg.start);
    if (found != layouts_.constEnd() && (*found)->seg.end == seg.end)
        return *found;
    auto made = std::make_shared<SegmentLayout>();
    made->seg = seg;
    made->text = textOfUtf8(store_.bytes(seg.start, seg.end));
    QTextLayout& layout = made->layout;
    layout.setText(made->text);
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layouts_.insert(seg.start, made);
    return made;
}

int LogView::rowCount(const Segment& seg) const {
    return std::max(1, layoutOf(seg)->layout.lineCount());
}

bool LogView::nextRow(RowPos& pos) const {
    if (pos.row + 1 < rowCount(pos.seg)) {
        ++pos.row;
        return true;
    }
    Segment seg = pos.seg;
    if (!nextSegment(seg))
        return false;
    pos = {seg, 0};
    return true;
}

bool LogView::previousRow(RowPos& pos) const {
    if (pos.row > 0) {
        --pos.row;
        return true;
    }
    Segment seg = pos.seg;
    if (!previousSegment(seg))
        return false;
    pos = {seg, rowCount(seg) - 1};
    return true;
}

LogView::RowPos LogView::rowOf(qint64 offset) const {
    const Segment seg = segmentAt(offset);
    const auto l = layoutOf(seg);
    const qsizetype index =
        utf16IndexOf(l->text, std::clamp<qint64>(offset, seg.start, seg.end) - seg.start);
    const QTextLine line = l->layout.lineForTextPosition(int(index));
    return {seg, line.isValid() ? line.lineNumber() : 0};
}

qint64 LogView::rowStart(const RowPos& pos) const {
    const auto l = layoutOf(pos.seg);
    const QTextLine line = l->layout.lineAt(pos.row);
    if (!line.isValid())
        return pos.seg.start;
    return pos.seg.start + utf8Length(QStringView(l->text).left(line.textStart()));
}

qint64 LogView::rowEnd(const RowPos& pos) const {
    const auto l = layoutOf(pos.seg);
    const QTextLine line = l->layout.lineAt(pos.row);
    if (!line.isValid())
        return pos.seg.end;
    return pos.seg.start +
           utf8Length(QStringView(l->text).left(line.textStart() + line.textLength()));
}

qint64 LogView::offsetAtX(const RowPos& pos, qreal x) const {
    const auto l = layoutOf(pos.seg);
    const QTextLine line = l->layout.lineAt(pos.row);
    if (!line.isValid())
        return pos.seg.start;
    const int index = line.xToCursor(x - inset);
    return pos.seg.start + utf8Length(QStringView(l->text).left(index));
}

qreal LogView::xOf(qint64 offset) const {
    const RowPos pos = rowOf(offset);
    const auto l = layoutOf(pos.seg);
    const QTextLine line = l->layout.lineAt(pos.row);
    if (!line.isValid())
        return inset;
    return inset + line.cursorToX(int(utf16IndexOf(l->text, offset - pos.seg.start)));
}

// --- Placing rows on screen.

QList<LogView::PlacedRow> LogView::placeRows() const {
    QList<PlacedRow> rows;
    const qreal height = viewport()->height();
    auto rowHeight = [this](const RowPos& pos) {
        const QTextLine line = layoutOf(pos.seg)->layout.lineAt(pos.row);
        return line.isValid() ? line.height() : QFontMetricsF(font()).lineSpacing();
    };
    RowPos pos;
    qreal y = inset;
    if (follow_) {
        // From the last row upwards, until the view is full.
        pos = rowOf(store_.size());
        qreal bottom = height - inset;
        bool more = true;
        for (;;) {
            const qreal h = rowHeight(pos);
            bottom -= h;
            rows.prepend({pos, bottom, h});
            if (bottom <= 0)
                break;
            if (!previousRow(pos)) {
                more = false;
                break;
            }
        }
        // A log shorter than the view starts at the top instead.
        if (!more && rows.first().top > inset) {
            const qreal shift = inset - rows.first().top;
            for (PlacedRow& row : rows)
                row.top += shift;
        }
        return rows;
    }
    pos = rowOf(topByte_);
    if (rowStart(pos) > 0)
        y = 0;
    for (;;) {
        const qreal h = rowHeight(pos);
        rows.append({pos, y, h});
        y += h;
        if (y >= height || !nextRow(pos))
            break;
    }
    return rows;
}

QList<LogView::Row> LogView::visibleRows() const {
    QList<Row> rows;
    for (const PlacedRow& row : placeRows())
        rows.append({rowStart(row.pos), rowEnd(row.pos), int(row.top)});
    return rows;
}

LogView::RowPos LogView::topForBottomRow(const RowPos& bottom) const {
    auto rowHeight = [this](const RowPos& pos) {
        return layoutOf(pos.seg)->layout.lineAt(pos.row).height();
    };
    RowPos top = bottom;
    qreal room = viewport()->height() - 2 * inset - rowHeight(bottom);
    for (RowPos before = top; previousRow(before);) {
        room -= rowHeight(before);
        if (room < 0)
            break;
        top = before;
    }
    return top;
}

LogView::RowPos LogView::lastPageTop() const {
    return topForBottomRow(rowOf(store_.size()));
}

bool LogView::reachesEndFrom(const RowPos& top) const {
    return rowStart(top) >= rowStart(lastPageTop());
}

void LogView::scrollToRow(const RowPos& top) {
    follow_ = reachesEndFrom(top);
    topByte_ = rowStart(top);
    syncScrollBar();
    viewport()->update();
}

void LogView::scrollRows(int rows) {
    RowPos pos = follow_ ? lastPageTop() : rowOf(topByte_);
    for (; rows > 0 && nextRow(pos); --rows) {
    }
    for (; rows < 0 && previousRow(pos); ++rows) {
    }
    scrollToRow(pos);
}

int LogView::pageRows() const {
    return std::max(
        1, int((viewport()->height() - 2 * inset) / QFontMetricsF(font()).lineSpacing()) - 1);
}

void LogView::ensureVisible(qint64 offset) {
    const RowPos target = rowOf(offset);
    const qint64 start = rowStart(target);
    const QList<PlacedRow> rows = placeRows();
    if (rows.isEmpty())
        return;
    const qreal height = viewport()->height();
    for (const PlacedRow& row : rows)
        if (rowStart(row.pos) == start && row.top >= 0 && row.top + row.height <= height)
            return;
    if (start < rowStart(rows.first().pos)) {
        scrollToRow(target);
        return;
    }
    // Below the view: make it the last whole row.
    scrollToRow(topForBottomRow(target));
}

// --- The scroll bar measures the log in bytes, scaled down to fit an int.

namespace {
qint64 barScale(qint64 size) {
    return std::max<qint64>(1, size / (INT_MAX / 2) + 1);
}
} // namespace

void LogView::syncScrollBar() {
    const qint64 scale = barScale(store_.size());
    const qint64 last = rowStart(lastPageTop());
    const QList<PlacedRow> rows = placeRows();
    const qint64 shown = rows.isEmpty() ? 1 : rowEnd(rows.last().pos) - rowStart(rows.first().pos);
    syncingBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(last / scale));
    bar->setPageStep(int(std::max<qint64>(1, shown / scale)));
    bar->setValue(follow_ ? bar->maximum() : int(topByte_ / scale));
    syncingBar_ = false;
}

void LogView::scrollBarMoved(int value) {
    if (syncingBar_)
        return;
    const qint64 byte = qint64(value) * barScale(store_.size());
    if (value >= verticalScrollBar()->maximum())
        follow_ = true, topByte_ = rowStart(lastPageTop());
    else
        follow_ = false, topByte_ = rowStart(rowOf(byte));
    viewport()->update();
}

void LogView::scrollBarAction(int action) {
    int rows = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        rows = 1;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        rows = -1;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        rows = pageRows();
        break;
    case QAbstractSlider::SliderPageStepSub:
        rows = -pageRows();
        break;
    default:
        return;
    }
    // Step by rows, not by bytes, then let the bar show where that landed.
    scrollRows(rows);
    verticalScrollBar()->setSliderPosition(verticalScrollBar()->value());
}

// --- Events.

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    syncScrollBar();
}

void LogView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    syncScrollBar();
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QList<PlacedRow> rows = placeRows();
    const qint64 from = selectionStart(), to = selectionEnd();
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    const QRectF clip = viewport()->rect();
    qint64 drawn = -1;
    for (const PlacedRow& row : rows) {
        if (row.pos.seg.start == drawn && drawn >= 0)
            continue;
        drawn = row.pos.seg.start;
        const auto l = layoutOf(row.pos.seg);
        const QTextLine line = l->layout.lineAt(row.pos.row);
        const QPointF origin(inset, row.top - (line.isValid() ? line.y() : 0));
        QList<QTextLayout::FormatRange> selections;
        const qint64 a = std::max(from, l->seg.start), b = std::min(to, l->seg.end);
        if (a < b) {
            const qsizetype s = utf16IndexOf(l->text, a - l->seg.start);
            const qsizetype e = utf16IndexOf(l->text, b - l->seg.start);
            selections.append({int(s), int(e - s), selected});
        }
        l->layout.draw(&painter, origin, selections, clip);
        // A selected line feed shows as a cell after the line's last row.
        if (from <= l->seg.end && to > l->seg.end && l->seg.end == store_.lineEnd(l->seg.line)) {
            const QTextLine last = l->layout.lineAt(l->layout.lineCount() - 1);
            const qreal space = QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));
            painter.fillRect(QRectF(origin.x() + last.naturalTextWidth(), origin.y() + last.y(),
                                    space, last.height()),
                             palette().brush(QPalette::Highlight));
        }
    }
}

qint64 LogView::offsetAt(const QPoint& point) const {
    const QList<PlacedRow> rows = placeRows();
    if (rows.isEmpty())
        return 0;
    if (point.y() < rows.first().top)
        return rowStart(rows.first().pos);
    for (const PlacedRow& row : rows)
        if (point.y() < row.top + row.height)
            return offsetAtX(row.pos, point.x());
    return store_.size() > 0 && point.y() >= rows.last().top + rows.last().height
               ? rowEnd(rows.last().pos)
               : offsetAtX(rows.last().pos, point.x());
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
        goalX_ = xOf(position_);
    RowPos pos = rowOf(position_);
    qint64 target = -1;
    for (; rows > 0; --rows)
        if (!nextRow(pos)) {
            target = store_.size();
            break;
        }
    for (; rows < 0; ++rows)
        if (!previousRow(pos)) {
            target = 0;
            break;
        }
    if (target < 0)
        target = offsetAtX(pos, goalX_);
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
            moveCursor(rowStart(rowOf(position_)), extend);
            break;
        case 7:
            moveCursor(rowEnd(rowOf(position_)), extend);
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
