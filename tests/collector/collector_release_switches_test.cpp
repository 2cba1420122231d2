// The release build's switches: whatever a test would set, a release
// collector takes nothing from its environment.
#include "collector/CollectorTestSwitches.h"

#include <gtest/gtest.h>

namespace {

TEST(CollectorTestSwitches, AReleaseBuildIgnoresEveryTestVariable) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("ORBEL_ZEVRA_TEST_BROWSER_OPENER"),
               QStringLiteral("/opt/t/browser-standin.py"));
    env.insert(QStringLiteral("ORBEL_ZEVRA_TEST_CONNECT_TO"),
               QStringLiteral("tenant.example:443=127.0.0.1:40443"));
    EXPECT_EQ(CollectorTestSwitches::browserOpener(env), QString());
    QString error;
    const std::optional<ConnectToMap> map = CollectorTestSwitches::connectTo(env, &error);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->isEmpty());
    EXPECT_EQ(map->target(QStringLiteral("tenant.example"), 443),
              (ConnectEndpoint{QStringLiteral("tenant.example"), 443}));
}

} // namespace
