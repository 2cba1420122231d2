/*
 * Computes the setup window's frames with a bottom-left origin: the logo's drawn size, the header,
 * the button row and status line, and the logs panel below them. toTopLeft converts these frames
 * for Qt. placeOnScreens fits a saved top-left frame onto the current screens. layoutFrames and
 * logsPanelFrame stack the same constants in the same order, so the panel's top meets the status
 * line's bottom; a step changed in one must change in the other.
 */
#include "geometry/WindowGeometry.h"

#include <algorithm>
#include <cmath>

namespace geometry {

QSizeF logoDisplaySize(double w, double h) {
    if (!(w > 0) || !(h > 0))
        return QSizeF(0, 0);
    // The larger of the two ratios decides the shrink, and 1.0 prevents enlargement: 440 x 84
    // gives s = 2 and 220 x 42, while 100 x 20 keeps its size.
    const double s = std::max({w / logoMaxWidth, h / logoMaxHeight, 1.0});
    return QSizeF(std::floor(w / s), std::floor(h / s));
}

Frames layoutFrames(QSizeF content, QSizeF logoSize) {
    const double W = content.width();
    const double H = content.height();
    const double lw = logoSize.width();
    const double lh = logoSize.height();
    Frames f;

    double versionY;
    if (lw > 0 && lh > 0) {
        // The logo sits at the top right, 10 points lower than the margin alone would put it; the
        // version row then goes below it.
        const double logoY = H - margin - logoTopExtraDown - lh;
        f.logoShown = true;
        f.logo = QRectF(W - margin - lw, logoY, lw, lh);
        versionY = logoY - headerRowGap - versionRowHeight;
    } else {
        versionY = H - margin - versionRowHeight;
    }
    f.version = QRectF(margin, versionY, W - 2 * margin, versionRowHeight);

    const double buttonY = versionY - headerRowGap - buttonHeight;
    // Buttons shrink only when the content is narrower than 552 plus the margins: with W = 520, s
    // is about 0.891 and the widths become 89, 117, 117, 78 and 53.
    const double s = std::min((W - 2 * margin) / designRowWidth, 1.0);
    std::array<double, 5> widths{};
    for (size_t i = 0; i < widths.size(); ++i)
        widths[i] = std::max(std::floor(baseButtonWidths[i] * s), minButtonWidth);
    widths[2] = widths[1]; // Update schedule is always as wide as Setup scheduled

    double x = margin;
    for (size_t i = 0; i < widths.size(); ++i) {
        f.buttons[i] = QRectF(x, buttonY, widths[i], buttonHeight);
        x += widths[i] + buttonGap;
    }
    f.status = QRectF(margin, buttonY - statusDrop, W - 2 * margin, statusHeight);
    return f;
}

QRectF logsPanelFrame(QSizeF content, double logoHeight) {
    double reserved = margin + versionRowHeight + headerRowGap + buttonHeight + statusDrop;
    if (logoHeight > 0)
        reserved += logoHeight + logoTopExtraDown + headerRowGap;
    const double width = std::max(content.width() - 2 * margin, minPanelWidth);
    // The minimums keep the panel at least 200 x 60 even in a window too small to hold it.
    const double height = std::max(content.height() - reserved - margin, minPanelHeight);
    return QRectF(margin, margin, width, height);
}

// Flips y as contentHeight - y - height, then rounds each value to whole points.
QRect toTopLeft(const QRectF& r, double contentHeight) {
    return QRect(qRound(r.x()), qRound(contentHeight - r.y() - r.height()), qRound(r.width()),
                 qRound(r.height()));
}

namespace {

qint64 overlapArea(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

// Squared distance between the nearest points of two rectangles.
qint64 gapBetween(const QRect& a, const QRect& b) {
    // QRect's right() and bottom() are the last pixel inside, and the gap is 0 on an axis where
    // the rectangles overlap.
    const qint64 dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const qint64 dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx * dx + dy * dy;
}

} // namespace

QRect placeOnScreens(const QRect& frame, const QList<QRect>& areas) {
    const QRect* best = nullptr;
    for (const QRect& area : areas) {
        if (area.isEmpty())
            continue;
        // A frame that lies wholly on any non-empty area is returned at once, whichever area was
        // best so far.
        if (area.contains(frame))
            return frame;
        if (!best) {
            best = &area;
            continue;
        }
        const qint64 overlap = overlapArea(frame, area);
        const qint64 bestOverlap = overlapArea(frame, *best);
        // More overlap always wins; distance decides only between areas that neither overlap. On a
        // tie, the earlier area is kept.
        if (overlap > bestOverlap || (overlap == 0 && bestOverlap == 0 &&
                                      gapBetween(frame, area) < gapBetween(frame, *best)))
            best = &area;
    }
    if (!best)
        return frame;
    // The frame is shrunk to fit first and then moved the least: with area (0, 0, 1920 x 1080), a
    // 400 x 300 frame at x 1800 moves to x 1520.
    const QSize size = frame.size().boundedTo(best->size());
    const int x = std::clamp(frame.x(), best->left(), best->left() + best->width() - size.width());
    const int y = std::clamp(frame.y(), best->top(), best->top() + best->height() - size.height());
    return QRect(QPoint(x, y), size);
}

} // namespace geometry
