#pragma once

#include <QFont>
#include <QRect>

class QLineEdit;
class QWidget;

// Dialog layouts are designed with the origin at the bottom left of the
// accessory view (a larger y is higher up); widgets are placed from the top
// left. This converts a designed frame inside a view of height viewHeight.
constexpr QRect frameFromBottomLeft(int x, int y, int width, int height, int viewHeight) {
    return QRect(x, viewHeight - y - height, width, height);
}

// The application font at a size given in the layout's unit (one layout
// point is one device-independent pixel, like the frames above).
QFont systemFont(int size, bool bold = false);

// Text in the secondary (dimmed) label colour.
void useSecondaryColour(QWidget* widget);

// A text field that only shows its value: not editable, no border, no
// background, secondary colour; it takes no keyboard focus and shows no
// selection. Its font stays that of the fields around it.
void makeDisplayOnly(QLineEdit* field);
