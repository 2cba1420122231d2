#include "platform/BundleInfo.h"

QString bundleLogoFile() {
    return QStringLiteral(":/orbel_logo.png");
}

QVariant bundleShortVersion() {
    return QStringLiteral(ORBEL_VERSION);
}
