// The SaaS authorisation kept in a keychain: the real keychain tool of the
// build (the `security` stand-in) over file keychains in a temporary folder,
// the login keychain through ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE (honoured by test
// builds of the tool only), the System keychain by its path.
#include "collector/AuthorizationStore.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

using Status = AuthorizationStore::Outcome::Status;

const QByteArray kCanary = "eyJhbGciOiJIUzI1NiJ9.canary-refresh-7f3a9c.c2lnbmF0dXJl";

void writeScript(const QString& path, const QByteArray& body) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/bash\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AuthorizationStoreTest : public ::testing::Test {
  protected:
    enum class Keychain { Login, System };

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        env.insert(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"), path("login.keychain"));
        // The System keychain is on the tool's search list after the login
        // keychain: a read for a user's run must still not reach it.
        env.insert(QStringLiteral("ORBEL_ZEVRA_SYSTEM_KEYCHAIN_FILE"), path("System.keychain"));
        return env;
    }

    AuthorizationStore store(Keychain keychain, const QString& tool = QString(),
                             int timeLimitMs = AuthorizationStore::kDefaultTimeLimitMs) const {
        return AuthorizationStore(tool.isEmpty() ? QStringLiteral(ORBEL_SECURITY_TOOL) : tool,
                                  keychain == Keychain::System
                                      ? std::optional<QString>(path("System.keychain"))
                                      : std::nullopt,
                                  environment(), timeLimitMs);
    }

    // The real tool behind a wrapper that writes down every argument and the
    // whole environment it was started with.
    QString recordingTool() const {
        const QString tool = path("recording-security");
        writeScript(tool, "for word in \"$@\"; do printf '%s\\n' \"$word\" >> '" +
                              path("arguments.log").toUtf8() + "'; done\nenv >> '" +
                              path("environment.log").toUtf8() +
                              "'\nexec '" ORBEL_SECURITY_TOOL "' \"$@\"\n");
        return tool;
    }

    QTemporaryDir dir_;
};

TEST_F(AuthorizationStoreTest, KeepsReadsReplacesAndRemovesInTheChosenKeychainOnly) {
    const QUrl tenant(QStringLiteral("https://tenant.example"));
    for (const auto& [keychain, other] : {std::pair{Keychain::Login, Keychain::System},
                                          std::pair{Keychain::System, Keychain::Login}}) {
        SCOPED_TRACE(keychain == Keychain::Login ? "login keychain" : "System keychain");
        const AuthorizationStore chosen = store(keychain);
        EXPECT_EQ(chosen.read(tenant).status, Status::NotFound);

        ASSERT_EQ(chosen.keep(tenant, "first.token").status, Status::Ok);
        EXPECT_EQ(chosen.read(tenant).token, "first.token");
        EXPECT_EQ(store(other).read(tenant).status, Status::NotFound);

        ASSERT_EQ(chosen.keep(tenant, "second.token").status, Status::Ok);
        const AuthorizationStore::Outcome newest = chosen.read(tenant);
        EXPECT_EQ(newest.status, Status::Ok);
        EXPECT_EQ(newest.token, "second.token");

        EXPECT_EQ(chosen.remove(tenant).status, Status::Ok);
        EXPECT_EQ(chosen.read(tenant).status, Status::NotFound);
        EXPECT_EQ(chosen.remove(tenant).status, Status::NotFound);
    }
}

TEST_F(AuthorizationStoreTest, EachTenantHasItsOwnItemWhateverTheUrlCarriesBesideItsOrigin) {
    const AuthorizationStore login = store(Keychain::Login);
    ASSERT_EQ(
        login.keep(QUrl(QStringLiteral("https://user@Tenant.Example/a/b?x=1#f")), "t.one").status,
        Status::Ok);
    ASSERT_EQ(login.keep(QUrl(QStringLiteral("https://tenant.example:8443")), "t.two").status,
              Status::Ok);
    ASSERT_EQ(login.keep(QUrl(QStringLiteral("https://other.example")), "t.three").status,
              Status::Ok);

    EXPECT_EQ(login.read(QUrl(QStringLiteral("https://tenant.example:443/"))).token, "t.one");
    EXPECT_EQ(login.read(QUrl(QStringLiteral("https://tenant.example:8443/x"))).token, "t.two");
    EXPECT_EQ(login.read(QUrl(QStringLiteral("https://other.example"))).token, "t.three");
    EXPECT_EQ(login.read(QUrl(QStringLiteral("http://tenant.example"))).status, Status::NotFound);
}

TEST_F(AuthorizationStoreTest, AccountIsTheTenantsOriginAndNothingElse) {
    const struct {
        const char* url;
        const char* account;
    } cases[] = {
        {"https://tenant.example", "https://tenant.example"},
        {"HTTPS://Tenant.Example:443/path?state=abc#x", "https://tenant.example"},
        {"https://name:secret@tenant.example/", "https://tenant.example"},
        {"https://tenant.example:8443", "https://tenant.example:8443"},
        {"http://tenant.example:80", "http://tenant.example"},
        {"http://tenant.example:443", "http://tenant.example:443"},
        {"https://[::1]:9443/", "https://[::1]:9443"},
        {"https://bücher.example", "https://xn--bcher-kva.example"},
        {"tenant.example", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthorizationStore::accountFor(QUrl(QString::fromUtf8(c.url))),
                  QString::fromUtf8(c.account))
            << c.url;
}

TEST_F(AuthorizationStoreTest, TokensSurviveTheToolsQuotingAsTheyAre) {
    const QUrl tenant(QStringLiteral("https://tenant.example"));
    // A backslash puts the tool's password line in its hex form; a token of
    // hex digits is printed as it is.
    const QByteArray tokens[] = {
        R"(a"b\c\\"d)",
        "\"",
        "\\",
        "cafe",
        "$(touch${IFS}pwned)`id`;'x'#!%s&&|<>",
        QByteArray(AuthorizationStore::kMaxTokenBytes, 'z'),
        QByteArray(1000, '\\'),
    };
    for (const auto keychain : {Keychain::Login, Keychain::System})
        for (const QByteArray& token : tokens) {
            SCOPED_TRACE(token.left(40).constData());
            const AuthorizationStore::Outcome kept = store(keychain).keep(tenant, token);
            ASSERT_EQ(kept.status, Status::Ok) << kept.reason.toStdString();
            EXPECT_EQ(store(keychain).read(tenant).token, token);
        }
    EXPECT_FALSE(QFile::exists(path("pwned")));
}

TEST_F(AuthorizationStoreTest, RefusesWhatCannotCrossTheToolWithoutRunningIt) {
    const QUrl tenant(QStringLiteral("https://tenant.example"));
    const AuthorizationStore recorded = store(Keychain::Login, recordingTool());
    ASSERT_EQ(recorded.keep(tenant, "kept.before").status, Status::Ok);
    QFile::remove(path("arguments.log"));

    const QByteArray refused[] = {
        "",
        "two words",
        "line\nadd-generic-password -a x -s y -w z",
        "tab\there",
        QByteArray(AuthorizationStore::kMaxTokenBytes + 1, 'z'),
        "caf\xc3\xa9",
    };
    for (const QByteArray& token : refused) {
        const AuthorizationStore::Outcome outcome = recorded.keep(tenant, token);
        EXPECT_EQ(outcome.status, Status::Failed) << token.left(40).constData();
        EXPECT_FALSE(outcome.reason.isEmpty());
    }
    const AuthorizationStore::Outcome noHost =
        recorded.keep(QUrl(QStringLiteral("/relative")), "t");
    EXPECT_EQ(noHost.status, Status::Failed);
    EXPECT_FALSE(QFile::exists(path("arguments.log")));
    EXPECT_EQ(recorded.read(tenant).token, "kept.before");
}

// The canary: the token reaches neither an argument list nor an environment
// of the tool's process, in either keychain, whichever way it travels.
TEST_F(AuthorizationStoreTest, TokenNeverInTheToolsArgumentsOrEnvironment) {
    const QUrl tenant(QStringLiteral("https://tenant.example"));
    for (const auto keychain : {Keychain::Login, Keychain::System}) {
        const AuthorizationStore recorded = store(keychain, recordingTool());
        ASSERT_EQ(recorded.keep(tenant, kCanary).status, Status::Ok);
        EXPECT_EQ(recorded.read(tenant).token, kCanary);
        EXPECT_EQ(recorded.remove(tenant).status, Status::Ok);
    }
    const QByteArray arguments = contentOf(path("arguments.log"));
    const QByteArray environmentText = contentOf(path("environment.log"));
    EXPECT_TRUE(arguments.contains("-i\n"));
    EXPECT_TRUE(arguments.contains("find-generic-password\n"));
    EXPECT_TRUE(arguments.contains(path("System.keychain").toUtf8()));
    EXPECT_TRUE(environmentText.contains("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE="));
    EXPECT_FALSE(arguments.contains("canary"));
    EXPECT_FALSE(environmentText.contains("canary"));
}

TEST_F(AuthorizationStoreTest, AToolThatFailsGivesAReasonWithoutTheTokenAndWithinTheLimit) {
    const QUrl tenant(QStringLiteral("https://tenant.example"));
    const struct {
        const char* name;
        QByteArray script; // empty: no tool at that path
        bool readOnly;     // a failure of the read only: keep and remove succeed
    } tools[] = {
        {"missing", {}, false},
        {"hangs", "exec sleep 30\n", false},
        {"echoes its input and fails", "cat; cat >&2; exit 3\n", false},
        {"pours", "cat >/dev/null; exec yes " + kCanary + "\n", false},
        {"pours on standard error", "cat >/dev/null; exec yes " + kCanary + " >&2\n", false},
        {"answers what is not a token", "cat >/dev/null; printf 'not a token\\n'\n", true},
        {"dies of a signal", "cat >/dev/null; kill -9 $$\n", false},
    };
    for (const auto& t : tools) {
        SCOPED_TRACE(t.name);
        const QString tool =
            path("tool-") + QString::fromLatin1(t.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        if (!t.script.isEmpty())
            writeScript(tool, t.script);
        const AuthorizationStore broken = store(Keychain::Login, tool, 1500);
        QElapsedTimer clock;
        clock.start();
        const AuthorizationStore::Outcome outcomes[] = {broken.keep(tenant, kCanary),
                                                        broken.read(tenant), broken.remove(tenant)};
        EXPECT_LT(clock.elapsed(), 3 * 1500 + 3 * 2500);
        for (const AuthorizationStore::Outcome& outcome : outcomes) {
            if (t.readOnly && &outcome != &outcomes[1]) {
                EXPECT_EQ(outcome.status, Status::Ok);
                continue;
            }
            EXPECT_EQ(outcome.status, Status::Failed);
            EXPECT_FALSE(outcome.reason.isEmpty());
            EXPECT_FALSE(outcome.reason.contains(QLatin1String("canary")));
            EXPECT_TRUE(outcome.token.isEmpty());
        }
    }
}

} // namespace
