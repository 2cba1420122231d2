#pragma once

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <array>

// Geometry of the setup window. All frames here use the window's content
// coordinates with the origin at the bottom left (y grows upwards), as the
// layout is designed; toTopLeft converts a frame for Qt's top-left origin.
namespace geometry {

constexpr double contentWidth = 520;
constexpr double margin = 14;
constexpr double designRowWidth = 552;
constexpr std::array<double, 5> baseButtonWidths = {100, 132, 132, 88, 60};
constexpr double minButtonWidth = 48;
constexpr double buttonGap = 10;
constexpr double buttonHeight = 28;
constexpr double statusDrop = 24;
constexpr double statusHeight = 18;
constexpr double minPanelWidth = 200;
constexpr double minPanelHeight = 60;

constexpr double logoMaxWidth = 220;
constexpr double logoMaxHeight = 42;
constexpr double logoTopExtraDown = 10;
constexpr double versionRowHeight = 16;
constexpr double headerRowGap = 6;
constexpr double collapsedWindowHeight = 188;
constexpr double expandedWindowHeight = 440;

// Size at which a logo image is drawn: shrunk to fit 220 x 42 keeping its
// proportions, never enlarged; (0, 0) for an image without area.
QSizeF logoDisplaySize(double imageWidth, double imageHeight);

struct Frames {
    bool logoShown = false;
    QRectF logo;
    QRectF version;
    std::array<QRectF, 5> buttons; // Run now, Setup scheduled, Update schedule, Uninstall, Logs
    QRectF status;
};

// Places everything but the logs panel in a content area of the given size.
Frames layoutFrames(QSizeF content, QSizeF logoSize);

// The logs panel hangs from the bottom of the status line to the bottom margin.
QRectF logsPanelFrame(QSizeF content, double logoHeight);

QRect toTopLeft(const QRectF& bottomLeftFrame, double contentHeight);

// Where a saved window frame (Qt's top-left coordinates) goes on the screens
// there are now (their available areas): where it was when it lies wholly on
// one; otherwise onto the screen it overlaps most, or, overlapping none, the
// nearest one, keeping its size where that fits (shrunk to the area where
// not) and moving it no further than needed. Unchanged when there are no
// screens.
QRect placeOnScreens(const QRect& frame, const QList<QRect>& availableAreas);

} // namespace geometry
