#pragma once

#include "dialogs/AlertRunner.h"

#include <QPixmap>

class QIcon;

// Side of the square icon at the left of every alert, in device-independent
// pixels; the text beside it starts at the same place in every style.
constexpr int alertIconSize = 64;

// The alert's icon: the application icon, and for a warning the same icon
// with a small caution badge at its bottom right, as platform warning alerts
// show it. `caution` is the style's warning symbol.
QPixmap alertIcon(AlertStyle style, const QIcon& appIcon, const QIcon& caution,
                  qreal devicePixelRatio);
