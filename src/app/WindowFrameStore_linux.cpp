#include "app/WindowFrameStore.h"

#include <QSettings>
#include <QStringList>

// "x y w h", the frame's top-left corner and size in Qt's coordinates.

std::optional<QRect> WindowFrameStore::load() const {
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
    return QRect(x, y, size[0], size[1]);
}

void WindowFrameStore::save(const QRect& frame) {
    QSettings settings(paths_.windowStateFile, QSettings::IniFormat);
    settings.setValue(key(), QStringLiteral("%1 %2 %3 %4")
                                 .arg(frame.x())
                                 .arg(frame.y())
                                 .arg(frame.width())
                                 .arg(frame.height()));
}
