/*
 * Converts a Qt window frame to and from the space-separated frame text, flipping y between Qt's
 * top-left origin and the bottom-left origin with the primary screen's height.
 */
#include "geometry/CocoaFrameText.h"

#include <QStringList>
#include <QtNumeric>

namespace cocoaframe {

namespace {

// For a rect at y 100 with height 200 on a 1080-high primary screen, the bottom-left y is 1080 -
// 300 = 780.
int flippedY(const QRect& r, int primaryScreenHeight) {
    return primaryScreenHeight - (r.y() + r.height());
}

} // namespace

QString toText(const QRect& frame, const QRect& screenArea, int primaryScreenHeight) {
    // The text ends with a space; fromText drops empty parts, so it reads this output back.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 ")
        .arg(frame.x())
        .arg(flippedY(frame, primaryScreenHeight))
        .arg(frame.width())
        .arg(frame.height())
        .arg(screenArea.x())
        .arg(flippedY(screenArea, primaryScreenHeight))
        .arg(screenArea.width())
        .arg(screenArea.height());
}

std::optional<QRect> fromText(const QString& text, int primaryScreenHeight) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const double number = parts[i].toDouble(&ok);
        // Non-numbers, infinities and NaN are rejected, and the 1e6 limit keeps qRound within int
        // range.
        if (!ok || !qIsFinite(number) || qAbs(number) > 1e6)
            return std::nullopt;
        v[i] = qRound(number);
    }
    if (v[2] < 0 || v[3] < 0)
        return std::nullopt;
    // Inverse of flippedY: the top-left y is the screen height minus the bottom-left y minus the
    // height.
    return QRect(v[0], primaryScreenHeight - v[1] - v[3], v[2], v[3]);
}

} // namespace cocoaframe
