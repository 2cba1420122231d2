#pragma once

#include <QFont>

class QWidget;

// Sizes are in the layout's unit (one design point is one device-independent
// pixel, like the frames), so texts fit the rows they were designed for
// whatever the screen's DPI.

// The application font at the given size.
QFont systemFont(int size, bool bold = false);

// The system's fixed-pitch font at the given size, in normal weight.
QFont monospacedFont(int size);

// Text in the secondary (dimmed) label colour, for labels and text fields alike.
void useSecondaryColour(QWidget* widget);
