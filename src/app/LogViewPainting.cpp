// Painting the rows on screen, with the selection.
#include "app/LogView.h"

#include "log/LogStore.h"
#include "log/Utf8Offsets.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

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
        const auto l = rows_.layoutOf(row.pos.seg);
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
