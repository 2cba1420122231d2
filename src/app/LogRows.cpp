#include "app/LogRows.h"

#include "log/LogStore.h"
#include "log/Utf8Offsets.h"
#include "platform/Utf8StreamDecoder.h"

#include <QTextOption>
#include <algorithm>

namespace {

// Longest piece of a line laid out at once; longer lines continue on a new row.
constexpr qint64 segmentBytes = 4096;
// Layouts kept between paints; the least recently used goes first.
constexpr qsizetype maxCachedLayouts = 1024;

} // namespace

LogRows::LogRows(const LogStore& store, std::function<QFont()> font,
                 std::function<qreal()> wrapWidth)
    : store_(store), font_(std::move(font)), wrapWidth_(std::move(wrapWidth)),
      layouts_(maxCachedLayouts) {}

// --- Segments: lines cut into pieces of at most segmentBytes, on character starts.

qint64 LogRows::boundary(qint64 lineStart, qint64 lineEnd, qint64 index) const {
    if (index == 0)
        return lineStart;
    qint64 at = lineStart + index * segmentBytes;
    if (at >= lineEnd)
        return lineEnd;
    while (at > lineStart && isUtf8Continuation(store_.byteAt(at)))
        --at;
    return at;
}

LogRows::Segment LogRows::segmentAt(qint64 offset) const {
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

bool LogRows::nextSegment(Segment& seg) const {
    if (seg.end < store_.lineEnd(seg.line)) {
        seg = segmentAt(seg.end);
        return true;
    }
    if (seg.line + 1 >= store_.lineCount())
        return false;
    seg = segmentAt(store_.lineStart(seg.line + 1));
    return true;
}

bool LogRows::previousSegment(Segment& seg) const {
    if (seg.start > store_.lineStart(seg.line)) {
        seg = segmentAt(seg.start - 1);
        return true;
    }
    if (seg.line == 0)
        return false;
    seg = segmentAt(store_.lineEnd(seg.line - 1));
    return true;
}

std::shared_ptr<const LogRows::SegmentLayout> LogRows::layoutOf(const Segment& seg) const {
    const qreal width = wrapWidth_();
    if (width != layoutWidth_) {
        layouts_.clear();
        layoutWidth_ = width;
    }
    if (const auto* found = layouts_.object(seg.start); found && (*found)->seg.end == seg.end)
        return *found;
    auto made = std::make_shared<SegmentLayout>();
    made->seg = seg;
    made->text = textOfUtf8(store_.bytes(seg.start, seg.end));
    QTextLayout& layout = made->layout;
    layout.setText(made->text);
    layout.setFont(font_());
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
    layouts_.insert(seg.start, new std::shared_ptr<const SegmentLayout>(made));
    return made;
}

// --- Rows: the lines of the segments' layouts.

int LogRows::rowCount(const Segment& seg) const {
    return std::max(1, layoutOf(seg)->layout.lineCount());
}

bool LogRows::nextRow(RowPos& pos) const {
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

bool LogRows::previousRow(RowPos& pos) const {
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

LogRows::RowPos LogRows::rowOf(qint64 offset) const {
    const Segment seg = segmentAt(offset);
    const auto l = layoutOf(seg);
    const qsizetype index =
        utf16IndexOf(l->text, std::clamp<qint64>(offset, seg.start, seg.end) - seg.start);
    const QTextLine line = l->layout.lineForTextPosition(int(index));
    return {seg, line.isValid() ? line.lineNumber() : 0};
}

qint64 LogRows::rowStart(const RowPos& pos) const {
    const auto l = layoutOf(pos.seg);
    const QTextLine line = l->layout.lineAt(pos.row);
    if (!line.isValid())
        return pos.seg.start;
    return pos.seg.start + utf8Length(QStringView(l->text).left(line.textStart()));
}

qint64 LogRows::rowEnd(const RowPos& pos) const {
    const auto l = layoutOf(pos.seg);
    const QTextLine line = l->layout.lineAt(pos.row);
    if (!line.isValid())
        return pos.seg.end;
    return pos.seg.start +
           utf8Length(QStringView(l->text).left(line.textStart() + line.textLength()));
}

qint64 LogRows::offsetAtX(const RowPos& pos, qreal x) const {
    const auto l = layoutOf(pos.seg);
    const QTextLine line = l->layout.lineAt(pos.row);
    if (!line.isValid())
        return pos.seg.start;
    const int index = line.xToCursor(x);
    return pos.seg.start + utf8Length(QStringView(l->text).left(index));
}

qreal LogRows::xOf(qint64 offset) const {
    const RowPos pos = rowOf(offset);
    const auto l = layoutOf(pos.seg);
    const QTextLine line = l->layout.lineAt(pos.row);
    if (!line.isValid())
        return 0;
    return line.cursorToX(int(utf16IndexOf(l->text, offset - pos.seg.start)));
}
