#include "dialogs/AlertInspection.h"
#include "exec/KeychainCommands.h"
#include "support/CategoryTrace.h"
#include "support/StandInControllerFixture.h"

#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <mutex>

namespace {

const QString collector = QStringLiteral("ORBEL ZEVRA Collector");

// The completion of an asynchronous lookup, seen from the test's main thread.
struct Outcome {
    std::mutex lock;
    bool called = false;
    std::optional<QString> value;

    std::function<void(std::optional<QString>)> completion() {
        return [this](std::optional<QString> v) {
            std::lock_guard guard(lock);
            called = true;
            value = std::move(v);
        };
    }
    bool done() {
        std::lock_guard guard(lock);
        return called;
    }
};

} // namespace

class KeychainAccess : public StandInControllerFixture {
  protected:
    std::optional<QString> getOrSet(const QString& account) {
        Outcome outcome;
        controller().getOrSetKeychainPassword(collector, account, "BIMcloud password",
                                              outcome.completion());
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.done(); }, 20000));
        drainMainQueue(); // let queued log lines land
        return outcome.value;
    }
    // Answers the prompt: checks its shape, types value, presses the button.
    void answerPrompt(const QString& value, int button) {
        answerNext([value, button](const Alert& alert) -> std::optional<int> {
            EXPECT_EQ(alert.message, "BIMcloud password");
            EXPECT_EQ(alert.informative, "");
            EXPECT_EQ(alert.buttons, (QStringList{"OK", "Cancel"}));
            const AccessoryContents contents = inspectAccessory(alert.accessory);
            EXPECT_EQ(contents.fields.size(), 1);
            QLineEdit* field = contents.fields.value(0);
            if (!field)
                return std::nullopt;
            EXPECT_TRUE(isSecureField(field));
            EXPECT_EQ(field->geometry(), QRect(0, 0, 260, 22));
            EXPECT_EQ(field->placeholderText(), "");
            field->setText(value);
            return button;
        });
    }
};

TEST_F(KeychainAccess, CommandTexts) {
    // macOS names its own tool; this OS names the product's stand-in by its
    // absolute path, one shell word whatever the install prefix holds.
    // A lookup names its keychain and keeps the tool's standard error alone,
    // whose password line holds the secret (-g).
    EXPECT_EQ(keychainLookupCommand("security", "O'Brien", collector),
              "security find-generic-password -a 'O'\\''Brien' -s 'ORBEL ZEVRA Collector' -g "
              "login.keychain 2>&1 >/dev/null || true");
    EXPECT_EQ(
        systemKeychainLookupCommand("security", "a", "s", "/Library/Keychains/System.keychain"),
        "security find-generic-password -a 'a' -s 's' -g /Library/Keychains/System.keychain "
        "2>&1 >/dev/null || true");
    EXPECT_EQ(keychainStoreCommand("security"), "security -i >/dev/null 2>&1 || true");
    Tools tools = Tools::forThisSystem();
    EXPECT_EQ(tools.securityInCommands(), "'" ORBEL_LIBEXECDIR "/security'");
    tools.security = "/opt/it's/security";
    EXPECT_EQ(keychainStoreCommand(tools.securityInCommands()),
              "'/opt/it'\\''s/security' -i >/dev/null 2>&1 || true");
    EXPECT_EQ(systemKeychainLookupCommand(tools.securityInCommands(), "a", "s",
                                          "/var/lib/orbel-zevra/System.keychain"),
              "'/opt/it'\\''s/security' find-generic-password -a 'a' -s 's' -g "
              "/var/lib/orbel-zevra/System.keychain 2>&1 >/dev/null || true");
    EXPECT_EQ(keychainStoreInput("O'Brien", collector, "a \"b\" \\c\\ $d"),
              "add-generic-password -U -a \"O'Brien\" -s \"ORBEL ZEVRA Collector\" "
              "-w \"a \\\"b\\\" \\\\c\\\\ $d\"\n");
    // What one line cannot carry is refused whole, never cut short.
    for (const QString& secret :
         {QString("two\nlines"), QString::fromUtf8("nul\0byte", 8), QString(5000, 'k')}) {
        const QByteArray input = keychainStoreInput("a", collector, secret);
        EXPECT_EQ(input.count('\n'), 1);
        EXPECT_FALSE(input.startsWith("add-generic-password"));
        EXPECT_FALSE(input.contains("two") || input.contains("kkkk"));
    }
}

TEST_F(KeychainAccess, LoginKeychainWinsOverSystemAndSecretsAreTrimmed) {
    storeItem(collector, "acct", "  login secret ");
    storeItem(collector, "acct", "system secret", true);
    EXPECT_EQ(getOrSet("acct"), "login secret");
    EXPECT_EQ(outputs, QStringList{"Using stored password (ORBEL ZEVRA Collector).\n"});
    EXPECT_EQ(controller().readStoredPassword(collector, "acct"), "login secret");
}

// Whatever its bytes, a secret comes back as stored (its ends trimmed), from
// either keychain: the tool prints one holding a byte that is not printable
// ASCII (é) as hex with -w, and one made of hex digits as it is; the password
// line tells them apart. (A tab is refused at the prompt, below.)
TEST_F(KeychainAccess, SecretsComeBackAsStoredWhateverTheirBytes) {
    const QString secrets[] = {
        QStringLiteral("plain"),     QStringLiteral("a\"q\"b"),   QStringLiteral("back\\slash"),
        QStringLiteral("two words"), QStringLiteral("caf\u00e9"), QStringLiteral("cafe"),
        QStringLiteral("c3a9"),
    };
    int n = 0;
    for (const QString& secret : secrets) {
        SCOPED_TRACE(secret.toStdString());
        const QString login = QStringLiteral("login%1").arg(n);
        const QString system = QStringLiteral("system%1").arg(n++);
        storeItem(collector, login, secret);
        storeItem(collector, system, secret, true);
        EXPECT_EQ(controller().readStoredPassword(collector, login), secret);
        EXPECT_EQ(controller().readStoredPassword(collector, system), secret);
        EXPECT_EQ(getOrSet(login), secret);
        EXPECT_EQ(getOrSet(system), secret);
    }
}

// The tool's search list reaches the System keychain too; the login lookup
// names the login keychain, so a System item is said to be the System's.
TEST_F(KeychainAccess, SystemKeychainIsSearchedSecond) {
    storeItem(collector, "O'Brien", "system secret", true);
    EXPECT_EQ(getOrSet("O'Brien"), "system secret");
    EXPECT_EQ(outputs, QStringList{"Using stored system password (ORBEL ZEVRA Collector).\n"});
    EXPECT_EQ(controller().readStoredPassword(collector, "O'Brien"), "system secret");
    EXPECT_EQ(controller().readStoredPassword(collector, "nobody"), std::nullopt);
}

TEST_F(KeychainAccess, MissingItemIsAskedForStoredExactlyAndReusedNextTime) {
    const QString typed = " p'a\"s$s\\ word ";
    answerPrompt(typed, 0);
    EXPECT_EQ(getOrSet("acct"), typed);
    EXPECT_TRUE(outputs.isEmpty());
    // Stored in the login keychain as typed; a later lookup trims the ends.
    EXPECT_EQ(getOrSet("acct"), "p'a\"s$s\\ word");
    EXPECT_EQ(outputs, QStringList{"Using stored password (ORBEL ZEVRA Collector).\n"});
    EXPECT_FALSE(readAllBytes(machine.paths().setupLog).contains("s$s"));
}

TEST_F(KeychainAccess, CancelOrEmptyAnswerGivesNothingAndStoresNothing) {
    answerPrompt("typed", 1);
    EXPECT_EQ(getOrSet("acct"), std::nullopt);
    answerPrompt("", 0);
    EXPECT_EQ(getOrSet("acct"), std::nullopt);
    EXPECT_EQ(controller().readStoredPassword(collector, "acct"), std::nullopt);
}

TEST_F(KeychainAccess, StoreKeepsTheSecretOffEveryArgumentListAndFailureIsIgnored) {
    const QString args = machine.path() + "/security-args";
    const QString input = machine.path() + "/security-stdin";
    machine.replaceSecurityTool(
        ("#!/bin/bash\nprintf '%s\\n' \"$@\" >> '" + args + "'\ncat >> '" + input + "'\nexit 1\n")
            .toUtf8());
    answerPrompt("s3cr3t value", 0);
    EXPECT_EQ(getOrSet("acct"), "s3cr3t value");
    // The lookups ran first; the store is the tool's interactive mode with one command.
    EXPECT_TRUE(readAllBytes(args).endsWith("System.keychain\n-i\n"))
        << readAllBytes(args).constData();
    EXPECT_FALSE(readAllBytes(args).contains("s3cr3t"));
    EXPECT_EQ(readAllBytes(input),
              "add-generic-password -U -a \"acct\" -s \"ORBEL ZEVRA Collector\" "
              "-w \"s3cr3t value\"\n");
}

// A secret the keychain tools cannot take (a control character, or over 1024
// bytes) is refused at the keychain prompt with one notice naming which secret
// it is, as if cancelled, and nothing is stored.
TEST_F(KeychainAccess, SecretsTheKeychainCannotTakeAreRefusedAtThePromptAndNothingIsStored) {
    const QString tail =
        " holds a tab, a line break or another control character, or is longer than 1024 "
        "bytes, so it cannot be stored in the keychain. Nothing was changed.";
    const struct {
        QString service;
        QString value;
        QString message, informative;
    } cases[] = {
        {collector, "pasted\n", "BIMcloud password not accepted", "The BIMcloud password" + tail},
        {collector, "two\r\nlines", "BIMcloud password not accepted",
         "The BIMcloud password" + tail},
        {collector, "tab\there", "BIMcloud password not accepted", "The BIMcloud password" + tail},
        {"ORBEL ZEVRA Ingest", "esc\x1b[0m", "Collector token not accepted",
         "The collector token" + tail},
        {"ORBEL ZEVRA Ingest", QString(1025, 'x'), "Collector token not accepted",
         "The collector token" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        answerNext([&c](const Alert& alert) -> std::optional<int> {
            QLineEdit* field = inspectAccessory(alert.accessory).fields.value(0);
            if (field)
                field->setText(c.value);
            return 0;
        });
        answerNext([&c](const Alert& alert) -> std::optional<int> {
            EXPECT_EQ(alert.message, c.message);
            EXPECT_EQ(alert.informative, c.informative);
            EXPECT_EQ(alert.buttons, QStringList{"OK"});
            EXPECT_EQ(alert.accessory, nullptr);
            return 0;
        });
        const CategoryTrace trace("orbel.keychain");
        Outcome outcome;
        controller().getOrSetKeychainPassword(c.service, "acct", "Secret", outcome.completion());
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.done(); }, 20000));
        EXPECT_EQ(outcome.value, std::nullopt);
        EXPECT_TRUE(CategoryTrace::text().contains("not stored: the value holds a control "
                                                   "character or is longer than 1024 bytes"))
            << CategoryTrace::text().toStdString();
        EXPECT_EQ(controller().readStoredPassword(c.service, "acct"), std::nullopt);
    }
    EXPECT_EQ(shownAlerts().size(), 10u);
    EXPECT_FALSE(readAllBytes(machine.paths().setupLog).contains("pasted"));
}

// The trace tells which keychain was asked and what came of it; it never
// carries a secret or a command text.
TEST_F(KeychainAccess, TraceTellsKeychainAndOutcomeButNeverSecretOrCommand) {
    storeItem(collector, "in-login", "login-s3cret");
    storeItem(collector, "in-system", "system-s3cret", true);
    const struct {
        const char* account;
        const char* typed; // answers the prompt when not null
        QStringList traced;
    } cases[] = {
        {"in-login", nullptr, {"asking the \"login keychain\"", "found in the \"login keychain\""}},
        {"in-system",
         nullptr,
         {"no \"ORBEL ZEVRA Collector\" of account \"in-system\" in the \"login keychain\"",
          "found in the \"System keychain "}},
        {"typed", "typed-s3cret", {"asking the user", "storing", "ended"}},
        {"cancelled", "", {"not stored: cancelled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const CategoryTrace trace("orbel.keychain");
        if (c.typed)
            answerPrompt(c.typed, 0);
        getOrSet(c.account);
        if (!c.typed) // the blocking lookup traces the same steps
            controller().readStoredPassword(collector, c.account);
        const QString traced = CategoryTrace::text();
        for (const QString& expected : c.traced)
            EXPECT_TRUE(traced.contains(expected)) << traced.toStdString();
        EXPECT_FALSE(traced.contains("s3cret")) << traced.toStdString();
        EXPECT_FALSE(traced.contains("generic-password")) << traced.toStdString();
    }

    // A tool that cannot start finds nothing; the trace says why.
    ASSERT_TRUE(QFile::remove(machine.binDir() + "/security"));
    const CategoryTrace trace("orbel.keychain");
    EXPECT_EQ(controller().readStoredPassword(collector, "in-login"), std::nullopt);
    EXPECT_TRUE(CategoryTrace::text().contains("is not an executable file"))
        << CategoryTrace::text().toStdString();
}
