#pragma once

#include <QRect>
#include <QString>
#include <optional>

// The text in which macOS keeps a window's frame in the user defaults
// ("NSWindow Frame <autosave name>"): "x y w h sx sy sw sh", the window's frame
// and the visible frame of its screen, in points, with the origin at the bottom
// left of the primary screen. Qt's frames have their origin at the top left of
// the primary screen, so y is flipped with the primary screen's height.
namespace cocoaframe {

QString toText(const QRect& frame, const QRect& screenArea, int primaryScreenHeight);

// The window's frame in Qt's coordinates; none unless the text starts with
// four numbers (rounded to whole points) and the size is not negative.
std::optional<QRect> fromText(const QString& text, int primaryScreenHeight);

} // namespace cocoaframe
