#include "app/WindowFrameStore.h"

#include "geometry/CocoaFrameText.h"

#include <CoreFoundation/CoreFoundation.h>
#include <QGuiApplication>
#include <QScreen>

// The application's user defaults, in the domain named by the bundle
// identifier, which is the domain NSUserDefaults uses for the application. It
// is named here rather than taken from QSettings, whose native format builds a
// domain of its own from an organization (with none, the bundle identifier
// reversed). The text is the one NSWindow writes for a frame autosave name.

namespace {

CFStringRef defaultsDomain() {
    return CFSTR(ORBEL_BUNDLE_ID);
}

// A CoreFoundation object this code owns, released when it goes out of scope.
template <typename Ref> class CfOwned {
  public:
    explicit CfOwned(Ref ref) : ref_(ref) {}
    ~CfOwned() {
        if (ref_)
            CFRelease(ref_);
    }
    CfOwned(const CfOwned&) = delete;
    CfOwned& operator=(const CfOwned&) = delete;
    Ref get() const { return ref_; }

  private:
    Ref ref_;
};

int primaryScreenHeight() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

} // namespace

std::optional<QRect> WindowFrameStore::load(QPoint* contentOffset) const {
    if (contentOffset)
        *contentOffset = QPoint(); // windows are placed by their frame here
    const CfOwned<CFStringRef> name(key().toCFString());
    const CfOwned<CFPropertyListRef> saved(CFPreferencesCopyAppValue(name.get(), defaultsDomain()));
    if (!saved.get() || CFGetTypeID(saved.get()) != CFStringGetTypeID())
        return std::nullopt;
    const QString text = QString::fromCFString(static_cast<CFStringRef>(saved.get()));
    return cocoaframe::fromText(text, primaryScreenHeight());
}

void WindowFrameStore::save(const QRect& frame, QPoint /*contentOffset*/) {
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const CfOwned<CFStringRef> name(key().toCFString());
    const CfOwned<CFStringRef> text(
        cocoaframe::toText(frame, area, primaryScreenHeight()).toCFString());
    CFPreferencesSetAppValue(name.get(), text.get(), defaultsDomain());
    CFPreferencesAppSynchronize(defaultsDomain());
}
