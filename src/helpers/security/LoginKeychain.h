#pragma once

#include "KeychainStore.h"

#include <memory>

// The login keychain: the desktop's Secret Service. A build with the tests
// (ORBEL_TESTS) puts a file keychain in its place when
// ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE names one (LoginKeychain_tests.cpp); the
// release build ignores the variable (LoginKeychain_desktop.cpp).
std::unique_ptr<KeychainStore> loginKeychain();
