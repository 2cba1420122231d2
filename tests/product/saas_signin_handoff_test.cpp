// The schedule helper keeps the BIMcloud SaaS sign-ins handed over in
// --saas-authorizations-file in the System keychain for the scheduled runs.
#include "MachineChecks.h"
#include "ProductMachine.h"
#include "platform/ShellQuote.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const QString kSaasService = QStringLiteral("ORBEL ZEVRA SaaS Sign-in");
const QString kSaasOption = QStringLiteral("--saas-authorizations-file");

using Authorization = std::pair<QString, QByteArray>; // account, token

// A full setup's command line with the sign-ins file CONTENT handed over as
// the application does; FILE gets the file's path.
QStringList argumentsWithSaasFile(const HelperOptions& options, const QByteArray& content,
                                  QString* file) {
    *file = writeSecretFile(newSecretFolder(), QStringLiteral("saas-authorizations"), content);
    // The option and its path are appended after the setup's own arguments, so the helper sees
    // them as one more option pair on an otherwise ordinary full-setup command line.
    return options.arguments() + QStringList{kSaasOption, *file};
}

// Both streams are searched for every token, so a token printed on either standard output or
// standard error fails the check; an empty list checks nothing.
void expectNoTokenIn(const ToolRun& run, const std::vector<QByteArray>& tokens) {
    for (const QByteArray& token : tokens) {
        EXPECT_FALSE(run.out.contains(token)) << run.out.constData();
        EXPECT_FALSE(run.err.contains(token)) << run.err.constData();
    }
}

// Each test runs once per entry of kBashCompatLevels, always on a systemd machine, so the helper's
// parsing is exercised under every bash compatibility level.
class SaasSignInHandoff : public ::testing::TestWithParam<const char*> {
  protected:
    MachineSetup setup() const {
        return MachineSetup{QStringLiteral("systemd"), QString::fromLatin1(GetParam())};
    }
};

INSTANTIATE_TEST_SUITE_P(BashCompat, SaasSignInHandoff, ::testing::ValuesIn(kBashCompatLevels),
                         [](const auto& info) {
                             // An empty compatibility level is named "native", because a test name
                             // built from an empty string would not be a valid parameter name.
                             return std::string(*info.param ? info.param : "native");
                         });

// Each sign-in lands in the System keychain exactly, under the tenant's
// account; a line says so once the setup stands (after what it wrote, before
// the schedule's line); the file is gone and no output shows a token.
TEST_P(SaasSignInHandoff, KeepsEachHandedSignInAfterTheSetup) {
    // The token mixes quotes, backslash, dollar, backticks and glob and redirection characters, so
    // any quoting slip between the file, the helper and the keychain tool would alter it or expose
    // it.
    const QByteArray odd = "t\"o\\k'e$n`x`&<y>%s;|*?~#!{}[]()^=+,.:/@";
    // 3072 bytes is the largest token the refusal message allows; the malformed-file test checks
    // that 3073 is refused.
    const QByteArray longest(3072, 'Z');
    const struct {
        const char* name;
        QByteArray content;
        std::vector<Authorization> kept;
    } cases[] = {
        {"one tenant, a token of odd characters",
         "https://acme.bimcloud.com " + odd + "\n",
         {{QStringLiteral("https://acme.bimcloud.com"), odd}}},
        {"two tenants, a port, an http origin, no line feed at the end",
         "https://acme.bimcloud.com first-token\nhttp://beta-2.bimcloud.example:8443 second.token",
         {{QStringLiteral("https://acme.bimcloud.com"), "first-token"},
          {QStringLiteral("http://beta-2.bimcloud.example:8443"), "second.token"}}},
        {"the longest token",
         "https://acme.bimcloud.com " + longest + "\n",
         {{QStringLiteral("https://acme.bimcloud.com"), longest}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine per case keeps one case's keychain items and files from being seen by
        // the next.
        ProductMachine machine(setup());
        const HelperOptions options = firstSetup();
        QString file;
        const QStringList arguments = argumentsWithSaasFile(options, c.content, &file);
        // An empty path would mean the secret file was never written, and the run below would then
        // test nothing.
        ASSERT_FALSE(file.isEmpty());

        const ToolRun run = machine.applySchedule(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        // Standard error must stay empty, so even a warning about one sign-in fails this test.
        EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
        EXPECT_FALSE(QFileInfo::exists(file));
        std::vector<QByteArray> tokens;
        // The search position starts at the launcher line and moves to each "Kept" line in turn,
        // so the lines must appear after the launcher and in the file's order: for two tenants,
        // acme's line follows the launcher line, beta's follows acme's, and "Schedule installed"
        // follows beta's.
        qsizetype previous = run.out.indexOf("Wrote the collector launcher: ");
        ASSERT_GE(previous, 0) << run.out.constData();
        for (const auto& [account, token] : c.kept) {
            EXPECT_EQ(machine.systemSecret(account, kSaasService), token) << account.toStdString();
            const QByteArray line = "\nKept the BIMcloud SaaS sign-in of " + account.toUtf8() +
                                    " for the scheduled runs.\n";
            // The leading line feed anchors the match to a line start, and a count of exactly one
            // rules out a repeated report for the same tenant.
            EXPECT_EQ(run.out.count(line), 1) << run.out.constData();
            EXPECT_GT(run.out.indexOf(line), previous) << run.out.constData();
            previous = run.out.indexOf(line);
            tokens.push_back(token);
        }
        EXPECT_GT(run.out.indexOf("\nSchedule installed: "), previous) << run.out.constData();
        expectNoTokenIn(run, tokens);
    }
}

// A file that is not ACCOUNT SP TOKEN lines is refused as a whole before
// anything changes (exit 2), by its line number and never by what the line
// holds; it is gone all the same (taken before anything is checked).
TEST_P(SaasSignInHandoff, RefusesAMalformedFileChangingNothing) {
    // These three templates take the line number through arg(c.line); none of them includes the
    // line's text, so a refusal cannot echo a token.
    const char notALine[] = "line %1 is not a tenant's account, one space and its sign-in token";
    const char notAnAccount[] =
        "line %1 does not start with a tenant's account (https://host or http://host, lower "
        "case, an optional :port)";
    const char notAToken[] =
        "the sign-in token of line %1 is not 1 to 3072 bytes of visible ASCII without space";
    const struct {
        const char* name;
        QByteArray content;
        const char* message;
        int line;
        // For the overlong token, 64 of its bytes are enough, since any echo of that line would
        // contain such a run.
        QByteArray secretPart; // what must not show
    } cases[] = {
        {"no space", "https://acme.bimcloud.comsecret-token\n", notALine, 1, "secret-token"},
        {"an empty line", "https://acme.bimcloud.com secret-token\n\n", notALine, 2,
         "secret-token"},
        {"an upper-case host", "https://ACME.bimcloud.com secret-token\n", notAnAccount, 1,
         "secret-token"},
        {"a path after the host", "https://acme.bimcloud.com/x secret-token\n", notAnAccount, 1,
         "secret-token"},
        {"another scheme", "ftp://acme.bimcloud.com secret-token\n", notAnAccount, 1,
         "secret-token"},
        {"a port of six digits", "https://acme.bimcloud.com:123456 secret-token\n", notAnAccount, 1,
         "secret-token"},
        {"a token of two words", "https://a.bimcloud.com ok\nhttps://b.bimcloud.com secret token\n",
         notAToken, 2, "secret"},
        {"a token one byte too long", "https://acme.bimcloud.com " + QByteArray(3073, 'Q') + "\n",
         notAToken, 1, QByteArray(64, 'Q')},
        {"a token not ASCII", "https://acme.bimcloud.com secr\xc3\xa9t-token\n", notAToken, 1,
         "secr"},
        {"a carriage return", "https://acme.bimcloud.com secret-token\r\n", notAToken, 1,
         "secret-token"},
        {"a tab in the token", "https://acme.bimcloud.com secret\ttoken\n", notAToken, 1, "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(setup());
        // A completed first setup gives a prior state; the snapshot taken after it must still
        // match once the refused second setup has run.
        ASSERT_EQ(machine.applySchedule(firstSetup().arguments()).exitCode, 0);
        const QMap<QString, QByteArray> before = snapshotOf(machine.root());
        QString file;
        // The second setup differs from the first, so any partial apply before the refusal would
        // show as a changed file in the snapshot.
        const QStringList arguments = argumentsWithSaasFile(secondSetup(), c.content, &file);
        ASSERT_FALSE(file.isEmpty());

        const ToolRun run = machine.applySchedule(arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err.constData();
        const QString message = QStringLiteral("ERROR: --saas-authorizations-file: ") +
                                QString::fromLatin1(c.message).arg(c.line) +
                                QStringLiteral("; nothing was changed.\n");
        // The whole of standard error is compared, so the refusal must be its single line, with no
        // usage text or echoed content.
        EXPECT_EQ(QString::fromUtf8(run.err), message);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
        expectNoTokenIn(run, {c.secretPart});
        EXPECT_EQ(snapshotOf(machine.root()), before);
        // The file is removed even though it was refused, because the helper takes it before
        // checking it.
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

// The option belongs to a full setup: with --time-only it is refused, and the
// file left unread.
TEST_P(SaasSignInHandoff, TimeOnlyTakesNoSignIns) {
    ProductMachine machine(setup());
    ASSERT_EQ(machine.applySchedule(firstSetup().arguments()).exitCode, 0);
    const QMap<QString, QByteArray> before = snapshotOf(machine.root());
    const QString file = writeSecretFile(newSecretFolder(), QStringLiteral("saas-authorizations"),
                                         "https://acme.bimcloud.com secret-token\n");
    ASSERT_FALSE(file.isEmpty());

    // The option follows the time-only arguments, and that combination alone must trigger the
    // refusal.
    const ToolRun run = machine.applySchedule(timeOnlyArguments() + QStringList{kSaasOption, file});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith(
        "ERROR: --time-only takes no option --saas-authorizations-file\nusage: "))
        << run.err.constData();
    EXPECT_EQ(snapshotOf(machine.root()), before);
    // The file still existing shows that the helper refused the option before it took the file.
    EXPECT_TRUE(QFileInfo::exists(file));
}

// A sign-in the keychain does not take is a warning with the tool's reason,
// never the token; the other tenants are kept and the setup stands (exit 0).
TEST_P(SaasSignInHandoff, ASignInNotKeptIsAWarningAndTheSetupStands) {
    ProductMachine machine(setup());
    // This wrapper stands in for the keychain tool. In -i mode it reads the commands from standard
    // input and fails with a disk-full message when they name the full.bimcloud.com account;
    // otherwise it forwards the input to the real tool. Every other call is exec'd to the real
    // tool unchanged.
    const QString tool = machine.machine.write(
        QStringLiteral("tools/security"),
        "#!/bin/bash\n"
        "if [ \"${1:-}\" = -i ]; then\n"
        "  input=$(cat)\n"
        "  case $input in *'-a \"https://full.bimcloud.com\"'*)\n"
        "    echo 'security: could not write the keychain: No space left on device.' >&2\n"
        "    exit 1 ;;\n"
        "  esac\n"
        "  printf '%s\\n' \"$input\" | " +
            shellQuote(QStringLiteral(ORBEL_SECURITY_TOOL)).toUtf8() +
            " -i\n"
            "  exit\n"
            "fi\n"
            "exec " +
            shellQuote(QStringLiteral(ORBEL_SECURITY_TOOL)).toUtf8() + " \"$@\"\n",
        true);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"), tool);
    QString file;
    const QStringList arguments = argumentsWithSaasFile(
        firstSetup(),
        "https://full.bimcloud.com lost-token\nhttps://acme.bimcloud.com kept-token\n", &file);

    // Only this run gets the wrapper, through the extra environment; the machine's own keychain
    // reads below still use the real tool.
    const ToolRun run = machine.runScript(machine.helperScript(), arguments, extra);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // The tool's line "security: could not write the keychain: No space left on device." reaches
    // the warning without its "security: " prefix or final period. The warning names the tenant
    // but not the token, and stands as the only line on standard error.
    EXPECT_EQ(run.err, QByteArray("WARNING: could not keep the BIMcloud SaaS sign-in of "
                                  "https://full.bimcloud.com for the scheduled runs: could not "
                                  "write the keychain: No space left on device; they record "
                                  "signin_needed for it until the next setup.\n"));
    EXPECT_TRUE(run.out.contains("\nKept the BIMcloud SaaS sign-in of https://acme.bimcloud.com "
                                 "for the scheduled runs.\n"))
        << run.out.constData();
    EXPECT_TRUE(run.out.contains("\nSchedule installed: ")) << run.out.constData();
    // nullopt means no item exists for that account and service, so the failed write left nothing
    // behind.
    EXPECT_EQ(machine.systemSecret(QStringLiteral("https://full.bimcloud.com"), kSaasService),
              std::nullopt);
    // The tenant after the failed one is still kept, so one failure does not stop the rest of the
    // file.
    EXPECT_EQ(machine.systemSecret(QStringLiteral("https://acme.bimcloud.com"), kSaasService),
              QByteArray("kept-token"));
    expectNoTokenIn(run, {"lost-token", "kept-token"});
    EXPECT_FALSE(QFileInfo::exists(file));
}

} // namespace
