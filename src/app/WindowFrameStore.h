#pragma once

#include "platform/Paths.h"

#include <QRect>
#include <optional>

// Where the setup window's frame is remembered between runs, under the key
// "NSWindow Frame ORBELZEVRASetupWindow": on macOS in the application's user
// defaults, elsewhere in an INI file of the user's (Paths::windowStateFile).
class WindowFrameStore {
  public:
    explicit WindowFrameStore(const Paths& paths) : paths_(paths) {}

    // The window's outer frame saved by an earlier run, in Qt's screen
    // coordinates; none when nothing usable was saved. Only the origin may be
    // known (the size is then 0 x 0). contentOffset, when given, gets where
    // the window's content started inside that frame (the frame's left and
    // top borders), (0, 0) where that is not kept (macOS, whose windows are
    // placed by their frame) or was not known.
    std::optional<QRect> load(QPoint* contentOffset = nullptr) const;
    void save(const QRect& frame, QPoint contentOffset = QPoint());

    static QString key() { return QStringLiteral("NSWindow Frame ORBELZEVRASetupWindow"); }

  private:
    Paths paths_;
};
