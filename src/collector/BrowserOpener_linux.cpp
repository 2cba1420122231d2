#include "collector/BrowserOpener.h"

// The freedesktop.org opener: it hands the URL to the desktop's browser.
QString BrowserOpener::systemOpener() {
    return QStringLiteral("/usr/bin/xdg-open");
}
