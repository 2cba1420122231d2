#pragma once

#include "dialogs/TextStyle.h"

#include <QRect>
#include <QString>

class QLineEdit;
class QWidget;

// Dialog layouts are designed with the origin at the bottom left of the
// accessory view (a larger y is higher up); widgets are placed from the top
// left. This converts a designed frame inside a view of height viewHeight.
constexpr QRect frameFromBottomLeft(int x, int y, int width, int height, int viewHeight) {
    return QRect(x, viewHeight - y - height, width, height);
}

// A one-line text field at a frame of the view, with a placeholder; a secure
// field masks what is typed.
QLineEdit* addField(QWidget* view, const QRect& frame, const QString& placeholder,
                    bool secure = false);

// A text field that only shows its value: not editable, no border, no
// background, secondary colour; it takes no keyboard focus and shows no
// selection. Its font stays that of the fields around it.
void makeDisplayOnly(QLineEdit* field);
