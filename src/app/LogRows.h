#pragma once

#include <QCache>
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <functional>
#include <memory>

class LogStore;

// The rows of a LogStore as the log view wraps them. Each line is cut into
// segments of a few kilobytes at most, on character starts; a segment is laid
// out as a unit at the view's width, and the lines of its layout are the
// rows. Only the segments asked for are laid out; the most recently used
// layouts are kept, and all of them are dropped when the width changes.
class LogRows {
  public:
    // A piece of one line (without its line feed) that is laid out as a unit.
    struct Segment {
        qint64 start = 0;
        qint64 end = 0;
        qint64 line = 0;
    };
    struct SegmentLayout {
        Segment seg;
        QString text;
        QTextLayout layout;
    };
    // A row: a line of its segment's layout.
    struct RowPos {
        Segment seg;
        int row = 0;
    };

    // The font and the width to wrap at are asked for each time a layout is
    // needed, so the rows follow the view's.
    LogRows(const LogStore& store, std::function<QFont()> font, std::function<qreal()> wrapWidth);

    Segment segmentAt(qint64 offset) const;
    bool nextSegment(Segment& seg) const;
    bool previousSegment(Segment& seg) const;
    std::shared_ptr<const SegmentLayout> layoutOf(const Segment& seg) const;

    int rowCount(const Segment& seg) const;
    bool nextRow(RowPos& pos) const;
    bool previousRow(RowPos& pos) const;
    RowPos rowOf(qint64 offset) const;
    qint64 rowStart(const RowPos& pos) const;
    qint64 rowEnd(const RowPos& pos) const;
    // The offset nearest to x in a row, and the x of an offset in its row;
    // x is measured from the left end of the text.
    qint64 offsetAtX(const RowPos& pos, qreal x) const;
    qreal xOf(qint64 offset) const;

  private:
    qint64 boundary(qint64 lineStart, qint64 lineEnd, qint64 index) const;

    const LogStore& store_;
    std::function<QFont()> font_;
    std::function<qreal()> wrapWidth_;
    // Layouts by the segment's start, at layoutWidth_; shared, so that one in
    // use stays whole when the cache lets it go.
    mutable QCache<qint64, std::shared_ptr<const SegmentLayout>> layouts_;
    mutable qreal layoutWidth_ = -1;
};
