#include "platform/Paths.h"

#include <gtest/gtest.h>

// The XDG base folders come from the environment when it names an absolute
// folder, and default to the folders below home otherwise.
TEST(UserFoldersTest, XdgFoldersFromTheEnvironmentWhenAbsolute) {
    const struct {
        const char* value; // nullptr: unset
        bool taken;
    } cases[] = {{"/x/y", true}, {"/x/y/", true}, {"", false}, {"rel/y", false}, {nullptr, false}};
    const UserFolders defaults = UserFolders::defaultsFor("/h");
    EXPECT_EQ(defaults.config, "/h/.config");
    EXPECT_EQ(defaults.state, "/h/.local/state");
    EXPECT_EQ(defaults.cache, "/h/.cache");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        for (const auto& c : cases) {
            QProcessEnvironment variables;
            if (c.value)
                variables.insert(name, c.value);
            const UserFolders user = UserFolders::fromVariables("/h", variables);
            const QString taken = c.taken ? QString::fromUtf8(c.value) : QString();
            const std::string label = std::string(name) + "=" + (c.value ? c.value : "(unset)");
            EXPECT_EQ(user.home, "/h");
            const bool config = QByteArray(name) == "XDG_CONFIG_HOME";
            const bool state = QByteArray(name) == "XDG_STATE_HOME";
            const bool cache = QByteArray(name) == "XDG_CACHE_HOME";
            EXPECT_EQ(user.config, config && c.taken ? taken : defaults.config) << label;
            EXPECT_EQ(user.state, state && c.taken ? taken : defaults.state) << label;
            EXPECT_EQ(user.cache, cache && c.taken ? taken : defaults.cache) << label;
        }
    }
}

// The output log's spill file goes to a folder of the user's own, never to the
// system's temporary folder (memory on many systems).
TEST(PathsTest, LogSpillFolderIsInTheUsersHomeNotTheTemporaryFolder) {
    UserFolders user = UserFolders::defaultsFor("/h");
    user.cache = "/c";
    const Paths paths = Paths::make("/r", user);
    EXPECT_FALSE(paths.logSpillDir.isEmpty());
    EXPECT_FALSE(paths.logSpillDir.startsWith("/tmp"));
    // Linux: a folder of ours in the XDG cache folder; macOS: the per-user
    // cache folder named after the bundle.
    EXPECT_TRUE(paths.logSpillDir == "/c/orbel-zevra" ||
                paths.logSpillDir.startsWith("/h/Library/Caches/"))
        << paths.logSpillDir.toStdString();
}
