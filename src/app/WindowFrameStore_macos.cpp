#include "app/WindowFrameStore.h"

#include "app/CocoaFrameText.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

// The application's user defaults: QSettings' native format on macOS is
// CFPreferences, and with no organization it takes the main bundle's identifier
// as its domain, which is the domain NSUserDefaults uses for the application.
// The text is the one NSWindow writes for a frame autosave name.

namespace {

int primaryScreenHeight() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

} // namespace

std::optional<QRect> WindowFrameStore::load(QPoint* contentOffset) const {
    if (contentOffset)
        *contentOffset = QPoint(); // windows are placed by their frame here
    const QSettings defaults(QSettings::NativeFormat, QSettings::UserScope, QString());
    const QVariant saved = defaults.value(key());
    if (saved.typeId() != QMetaType::QString)
        return std::nullopt;
    return cocoaframe::fromText(saved.toString(), primaryScreenHeight());
}

void WindowFrameStore::save(const QRect& frame, QPoint /*contentOffset*/) {
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    QSettings defaults(QSettings::NativeFormat, QSettings::UserScope, QString());
    defaults.setValue(key(), cocoaframe::toText(frame, area, primaryScreenHeight()));
}
