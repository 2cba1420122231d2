#include "dialogs/AlertIcon.h"

#include <QIcon>
#include <QPainter>

namespace {

constexpr int badgeSize = 30;

} // namespace

QPixmap alertIcon(AlertStyle style, const QIcon& appIcon, const QIcon& caution,
                  qreal devicePixelRatio) {
    QPixmap icon(QSize(alertIconSize, alertIconSize) * devicePixelRatio);
    icon.setDevicePixelRatio(devicePixelRatio);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect whole(0, 0, alertIconSize, alertIconSize);
    if (!appIcon.isNull())
        appIcon.paint(&painter, whole);
    if (style == AlertStyle::Warning && !caution.isNull()) {
        const QRect badge(alertIconSize - badgeSize, alertIconSize - badgeSize, badgeSize,
                          badgeSize);
        caution.paint(&painter, badge);
    }
    return icon;
}
