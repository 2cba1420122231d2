#pragma once

#include "KeychainStore.h"

#include <QString>

#include <memory>

// The login keychain: the desktop's Secret Service. A build with the tests
// (ORBEL_TESTS) puts a file keychain in its place when
// ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE names one (LoginKeychain_tests.cpp); the
// release build ignores the variable (LoginKeychain_desktop.cpp).
std::unique_ptr<KeychainStore> loginKeychain();

// The System keychain of the search list, the second keychain a find or a
// delete that names none looks in: the product's System keychain file; in a
// build with the tests, the file that ORBEL_ZEVRA_SYSTEM_KEYCHAIN_FILE names
// when it is set.
QString searchListSystemKeychain();
