#include "platform/BundleInfo.h"

#include <CoreFoundation/CoreFoundation.h>

namespace {

QString fromCFString(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    QString result(length, Qt::Uninitialized);
    CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(result.data()));
    return result;
}

} // namespace

QString bundleLogoFile() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle)
        return QString();
    CFURLRef url = CFBundleCopyResourceURL(bundle, CFSTR("orbel_logo"), CFSTR("png"), nullptr);
    if (!url)
        return QString();
    QString path;
    if (CFStringRef text = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)) {
        path = fromCFString(text);
        CFRelease(text);
    }
    CFRelease(url);
    return path;
}

QVariant bundleShortVersion() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle)
        return QVariant();
    // The value belongs to the bundle: not released here.
    CFTypeRef value =
        CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString"));
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return QVariant();
    return fromCFString(static_cast<CFStringRef>(value));
}
