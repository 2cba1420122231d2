/*
 * Release build: the login keychain is the Secret Service and the System keychain a fixed file.
 */
#include "LoginKeychain.h"

#include "SecretServiceKeychain.h"

std::unique_ptr<KeychainStore> loginKeychain() {
    return std::make_unique<SecretServiceKeychain>();
}

QString searchListSystemKeychain() {
    return QStringLiteral("/var/lib/orbel-zevra/System.keychain");
}
