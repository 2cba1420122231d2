/*
 * Reads the test variables from the environment the program was given. Each path switch yields its
 * value only when it is an absolute path, else empty, so the caller uses the machine's own tool.
 * The loopback map goes to ConnectToMap::parse, which reports a malformed value through *error.
 */
#include "collector/CollectorTestSwitches.h"

#include <QDir>

namespace CollectorTestSwitches {

QString browserOpener(const QProcessEnvironment& environment) {
    const QString opener = environment.value(QStringLiteral("ORBEL_ZEVRA_TEST_BROWSER_OPENER"));
    // An unset, empty or relative value counts as none, since none of them is an absolute path.
    return QDir::isAbsolutePath(opener) ? opener : QString();
}

QString keychainTool(const QProcessEnvironment& environment) {
    const QString tool = environment.value(QStringLiteral("ORBEL_ZEVRA_TEST_KEYCHAIN_TOOL"));
    return QDir::isAbsolutePath(tool) ? tool : QString();
}

QString systemKeychain(const QProcessEnvironment& environment) {
    const QString file = environment.value(QStringLiteral("ORBEL_ZEVRA_TEST_SYSTEM_KEYCHAIN"));
    return QDir::isAbsolutePath(file) ? file : QString();
}

std::optional<ConnectToMap> connectTo(const QProcessEnvironment& environment, QString* error) {
    return ConnectToMap::parse(environment.value(QStringLiteral("ORBEL_ZEVRA_TEST_CONNECT_TO")),
                               error);
}

} // namespace CollectorTestSwitches
