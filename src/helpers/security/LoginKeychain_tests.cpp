/*
 * Test build: each keychain comes from its environment variable when that is set and not empty,
 * otherwise the same Secret Service and fixed file as the release build.
 */
#include "LoginKeychain.h"

#include "FileKeychain.h"
#include "SecretServiceKeychain.h"

std::unique_ptr<KeychainStore> loginKeychain() {
    const QString loginFile = qEnvironmentVariable("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE");
    if (!loginFile.isEmpty())
        return std::make_unique<FileKeychain>(loginFile);
    return std::make_unique<SecretServiceKeychain>();
}

QString searchListSystemKeychain() {
    const QString systemFile = qEnvironmentVariable("ORBEL_ZEVRA_SYSTEM_KEYCHAIN_FILE");
    return systemFile.isEmpty() ? QStringLiteral("/var/lib/orbel-zevra/System.keychain")
                                : systemFile;
}
