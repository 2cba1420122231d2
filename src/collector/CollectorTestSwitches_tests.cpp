#include "collector/CollectorTestSwitches.h"

#include <QDir>

namespace CollectorTestSwitches {

QString browserOpener(const QProcessEnvironment& environment) {
    const QString opener = environment.value(QStringLiteral("ORBEL_ZEVRA_TEST_BROWSER_OPENER"));
    return QDir::isAbsolutePath(opener) ? opener : QString();
}

std::optional<ConnectToMap> connectTo(const QProcessEnvironment& environment, QString* error) {
    return ConnectToMap::parse(environment.value(QStringLiteral("ORBEL_ZEVRA_TEST_CONNECT_TO")),
                               error);
}

} // namespace CollectorTestSwitches
