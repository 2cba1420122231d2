#include "collector/BrowserOpener.h"

// LaunchServices' opener: it hands the URL to the default browser.
QString BrowserOpener::systemOpener() {
    return QStringLiteral("/usr/bin/open");
}
