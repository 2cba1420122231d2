// A full schedule setup hands the user's kept BIMcloud SaaS sign-ins to the
// schedule helper, which keeps them in the System keychain for the scheduled
// runs: the product's own helper (a test copy) run through the AppleScript
// runner double, on the stand-in keychains.
#include "schedule/ScheduleMachine.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>

namespace {

const QString intro = QStringLiteral("Set up ORBEL ZEVRA Collector");
const QString client = QStringLiteral("Client org details");
const QString form = QStringLiteral("Monitored BIM servers");
const QString summary = QStringLiteral("Confirm monitored sources");
const QString schedule = QStringLiteral("Schedule");
const QString token = QStringLiteral("ZEVRA collector token");
const QString saasService = QStringLiteral("ORBEL ZEVRA SaaS Sign-in");
const QString tenantAccount = QStringLiteral("https://acme.bimcloud.com");
const QByteArray keptLine =
    "Kept the BIMcloud SaaS sign-in of https://acme.bimcloud.com for the scheduled runs.\n";

struct HandoffCase {
    const char* name;
    std::optional<QString> loginItem; // the sign-in kept by the user's runs
    bool handedOver;
};

void PrintTo(const HandoffCase& c, std::ostream* os) {
    *os << c.name;
}

const HandoffCase handoffCases[] = {
    {"kept", QStringLiteral("refresh-\"tok\\en'$x"), true},
    {"nothing_kept", std::nullopt, false},
    {"no_token_kept", QStringLiteral("two words"), false},
};

} // namespace

// Each case runs through both AppleScript runners (support/StandInControllerFixture.h).
class SaasSignInHandoffFlow
    : public ScheduleMachine,
      public ::testing::WithParamInterface<std::tuple<HandoffCase, RunnerMode>> {
  protected:
    void SetUp() override {
        ScheduleMachine::SetUp();
        setChildEnvironment("ORBEL_ZEVRA_OSASCRIPT_MODE", onMac() ? "macos" : "linux");
        // The product's helper in place of the recording one, on this machine.
        machine.writeTestCopy(
            QStringLiteral(ORBEL_PRODUCT_DIR "/orbel-zevra-collector-full-schedule-apply.template"),
            machine.paths().scheduleHelper);
        setVariable("ORBEL_ZEVRA_ROOT", machine.root());
        setVariable("ORBEL_ZEVRA_CONFIG_TOOL", machine.standIns().config);
        setVariable("ORBEL_ZEVRA_SECURITY_TOOL", machine.standIns().security);
        setVariable("ORBEL_ZEVRA_SCHEDULER", QStringLiteral("systemd"));
        for (const char* name : {"ORBEL_ZEVRA_SCHEDULER_RUNNING", "PKEXEC_UID", "SUDO_UID"})
            setVariable(name, std::nullopt);
        // The folder of the scripts' lock, present on every real machine.
        QDir().mkpath(machine.paths().underRoot(QStringLiteral("/var/run")));
    }

    void TearDown() override {
        ScheduleMachine::TearDown();
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }

    // Setup scheduled with one BIMcloud SaaS tenant and nothing else.
    void setUpScheduledWithATenant() {
        answerNext(reply(intro));
        answerNext(reply(client, {"abc", "0", "0", "1"}));
        answerNext(reply(form, {"", "acme.bimcloud.com"}));
        answerNext(reply(summary));
        answerNext(reply(schedule));
        answerNext(reply(token, {"collector-tok"}));
        ready().setupButton()->click();
    }

    bool onMac() const { return std::get<1>(GetParam()) == RunnerMode::Mac; }

    std::optional<QByteArray> systemSecret(const QString& account) const {
        QProcess tool;
        tool.start(machine.standIns().security,
                   {"find-generic-password", "-a", account, "-s", saasService, "-w",
                    machine.paths().systemKeychain});
        if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput().chopped(1);
    }

    // Sets a variable of this process, which the helper's run inherits, or
    // removes it; TearDown puts it back.
    void setVariable(const char* name, const std::optional<QString>& value) {
        saved_.append(
            {name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }

  private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// A keepable sign-in in the login keychain reaches the System keychain through
// the helper, named on its command line by its file only; without one (none
// kept, or what is kept is no token) the command line has no such option and
// the System keychain gets nothing. The setup succeeds either way, and no
// output or command line shows the token.
INSTANTIATE_TEST_SUITE_P(LoginKeychain, SaasSignInHandoffFlow,
                         ::testing::Combine(::testing::ValuesIn(handoffCases), bothRunners()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    runnerModeName({std::get<1>(info.param), info.index});
                         });

TEST_P(SaasSignInHandoffFlow, TheKeptSignInReachesTheSystemKeychainThroughTheHelper) {
    const HandoffCase& c = std::get<0>(GetParam());
    {
        if (c.loginItem)
            storeItem(saasService, tenantAccount, *c.loginItem);

        setUpScheduledWithATenant();
        ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
        EXPECT_EQ(statuses.last(), "Done.") << allOutput().toStdString();

        const QByteArray commands = readAllBytes(machine.privilegedLog());
        ASSERT_TRUE(commands.contains("--collector-token-file")) << commands.constData();
        EXPECT_EQ(commands.contains(" --saas-authorizations-file '"), c.handedOver)
            << commands.constData();
        EXPECT_EQ(allOutput().toUtf8().contains(keptLine), c.handedOver)
            << allOutput().toStdString();
        // The helper's report line by line, whichever runner handed it over.
        EXPECT_FALSE(allOutput().contains('\r')) << allOutput().toStdString();
        EXPECT_EQ(systemSecret(tenantAccount),
                  c.handedOver ? std::optional(c.loginItem->toUtf8()) : std::nullopt);
        if (c.loginItem) {
            EXPECT_FALSE(commands.contains(c.loginItem->toUtf8()));
            EXPECT_FALSE(allOutput().contains(*c.loginItem));
        }
        // The handoff's files and folder are gone once the run has ended.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return QDir(machine.path() + "/tmp")
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty();
            },
            10000));
    }
}

// The helper refuses (here: the scheduler it needs does not run): its own
// message and its status reach the user through either runner, and nothing
// of the runner's wrapping.
class HelperRefusal : public SaasSignInHandoffFlow {};

INSTANTIATE_TEST_SUITE_P(ProductHelper, HelperRefusal,
                         ::testing::Combine(::testing::Values(handoffCases[1]), bothRunners()),
                         [](const auto& info) {
                             return runnerModeName({std::get<1>(info.param), info.index});
                         });

TEST_P(HelperRefusal, TheHelpersMessageAndStatusReachTheUser) {
    setVariable("ORBEL_ZEVRA_SCHEDULER_RUNNING", QStringLiteral("no"));
    setUpScheduledWithATenant();
    ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
    EXPECT_EQ(statuses.last(), "Failed.");
    const QString output = allOutput();
    EXPECT_TRUE(output.contains("\nERROR: systemd is not running as the init system of this "
                                "machine, so a systemd timer would never start the collector; "
                                "nothing was changed. Install and start a cron daemon"))
        << output.toStdString();
    EXPECT_TRUE(output.endsWith(" and try again.\nExit code: 4\n")) << output.toStdString();
    EXPECT_EQ(outputs.last(), "Exit code: 4\n");
    EXPECT_FALSE(output.contains("execution error")) << output.toStdString();
    EXPECT_FALSE(output.contains('\r')) << output.toStdString();
}
