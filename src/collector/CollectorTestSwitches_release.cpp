#include "collector/CollectorTestSwitches.h"

// A release build: no test chooses anything.
namespace CollectorTestSwitches {

QString browserOpener(const QProcessEnvironment&) {
    return {};
}

QString keychainTool(const QProcessEnvironment&) {
    return {};
}

QString systemKeychain(const QProcessEnvironment&) {
    return {};
}

std::optional<ConnectToMap> connectTo(const QProcessEnvironment&, QString*) {
    return ConnectToMap();
}

} // namespace CollectorTestSwitches
