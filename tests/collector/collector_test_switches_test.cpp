// What a test may choose through the collector's environment, as the
// switches of a build with the tests read it.
#include "collector/CollectorTestSwitches.h"

#include <gtest/gtest.h>

namespace {

// Builds an environment holding only the one variable, so each check sees no other switch; the
// name is read as Latin-1 and the value as UTF-8.
QProcessEnvironment withVariable(const char* name, const char* value) {
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    return env;
}

// Only an absolute path is taken as the opener: a relative name and an environment without the
// variable both give an empty string.
TEST(CollectorTestSwitches, ATestBuildTakesAnAbsoluteOpener) {
    EXPECT_EQ(CollectorTestSwitches::browserOpener(
                  withVariable("ORBEL_ZEVRA_TEST_BROWSER_OPENER", "/opt/t/browser-standin.py")),
              QStringLiteral("/opt/t/browser-standin.py"));
    EXPECT_EQ(CollectorTestSwitches::browserOpener(
                  withVariable("ORBEL_ZEVRA_TEST_BROWSER_OPENER", "browser-standin.py")),
              QString());
    EXPECT_EQ(CollectorTestSwitches::browserOpener(QProcessEnvironment()), QString());
}

TEST(CollectorTestSwitches, ATestBuildReachesTheMappedHostOnLoopback) {
    QString error;
    const std::optional<ConnectToMap> map = CollectorTestSwitches::connectTo(
        withVariable("ORBEL_ZEVRA_TEST_CONNECT_TO", "tenant.example:443=127.0.0.1:40443"), &error);
    ASSERT_TRUE(map) << error.toStdString();
    EXPECT_EQ(map->target(QStringLiteral("tenant.example"), 443),
              (ConnectEndpoint{QStringLiteral("127.0.0.1"), 40443}));
    EXPECT_FALSE(CollectorTestSwitches::connectTo(
        withVariable("ORBEL_ZEVRA_TEST_CONNECT_TO", "tenant.example:443=192.0.2.1:443"), &error));
}

} // namespace
