#pragma once

#include "collector/ConnectTo.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

// What a collector built with the tests lets a test choose through its
// environment, so that the SaaS sign-in runs unattended on loopback:
//
//   ORBEL_ZEVRA_TEST_BROWSER_OPENER  the absolute path of the opener to start
//                                    instead of the desktop's (the browser
//                                    stand-in of the tests)
//   ORBEL_ZEVRA_TEST_CONNECT_TO      a ConnectToMap (ConnectTo.h): tenant host
//                                    names reached on loopback ports
//   ORBEL_ZEVRA_TEST_KEYCHAIN_TOOL   the absolute path of the keychain tool
//                                    (the build's own helper program)
//   ORBEL_ZEVRA_TEST_SYSTEM_KEYCHAIN the absolute path of the keychain file that
//                                    root's runs use (tests run as root in CI)
//
// A release build ignores both variables: CMake links the collector program
// with CollectorTestSwitches_tests.cpp only when ORBEL_TESTS is on, with
// CollectorTestSwitches_release.cpp otherwise. The program asks once, at its
// start, and passes what it gets to the run.
namespace CollectorTestSwitches {

// The opener a test names, or empty: the desktop's own.
QString browserOpener(const QProcessEnvironment& environment);

// The keychain tool a test names, or empty: the product's own.
QString keychainTool(const QProcessEnvironment& environment);

// The System keychain a test names, or empty: the machine's.
QString systemKeychain(const QProcessEnvironment& environment);

// The map a test gives (empty when none), or nothing with the reason in
// *error when the variable is set but malformed.
std::optional<ConnectToMap> connectTo(const QProcessEnvironment& environment, QString* error);

} // namespace CollectorTestSwitches
