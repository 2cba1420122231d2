#include "app/WindowFrameStore.h"

#include <QSettings>
#include <QStringList>

// "x y w h dx dy": the frame's top-left corner and size in Qt's coordinates,
// then where the content starts inside it. A window manager places a new
// window by its content (its frame is not known before it is shown), so the
// content's place is what makes the frame come back exactly.

std::optional<QRect> WindowFrameStore::load(QPoint* contentOffset) const {
    QSettings settings(paths_.windowStateFile, QSettings::IniFormat);
    const QStringList parts =
        settings.value(key()).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return std::nullopt;
    bool okX = false, okY = false;
    const int x = parts[0].toInt(&okX);
    const int y = parts[1].toInt(&okY);
    if (!okX || !okY)
        return std::nullopt;
    int size[2] = {0, 0};
    for (int i = 0; i < 2 && i + 2 < parts.size(); ++i)
        size[i] = qMax(0, parts[i + 2].toInt());
    if (contentOffset) {
        // Borders are small and never negative; anything else is not used.
        bool okDx = false, okDy = false;
        const int dx = parts.value(4).toInt(&okDx);
        const int dy = parts.value(5).toInt(&okDy);
        const bool usable = okDx && okDy && dx >= 0 && dy >= 0 && dx <= 500 && dy <= 500;
        *contentOffset = usable ? QPoint(dx, dy) : QPoint();
    }
    return QRect(x, y, size[0], size[1]);
}

void WindowFrameStore::save(const QRect& frame, QPoint contentOffset) {
    QSettings settings(paths_.windowStateFile, QSettings::IniFormat);
    settings.setValue(key(), QStringLiteral("%1 %2 %3 %4 %5 %6")
                                 .arg(frame.x())
                                 .arg(frame.y())
                                 .arg(frame.width())
                                 .arg(frame.height())
                                 .arg(contentOffset.x())
                                 .arg(contentOffset.y()));
}
