// The administrator check at the start of Setup scheduled, Update schedule and
// Uninstall: what the check's child process answers, and what a user who
// plainly cannot get administrator rights meets (one alert, nothing asked,
// nothing run).
#include "exec/AdministratorCheck.h"
#include "support/StandInControllerFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

QStringList shell(const QString& script) {
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
}

} // namespace

TEST(AdministratorCheck, TheCheckProcessAnswersWithItsExitStatus) {
    const struct {
        const char* name;
        QStringList command;
        AdministratorRights expected;
    } cases[] = {
        {"root: no check", {}, AdministratorRights::Can},
        {"exit 0", shell("exit 0"), AdministratorRights::Can},
        {"exit 1", shell("exit 1"), AdministratorRights::Cannot},
        {"exit 2: cannot say", shell("exit 2"), AdministratorRights::Unknown},
        {"an output of its own", shell("echo yes; echo more >&2; exit 0"),
         AdministratorRights::Can},
        {"ended by a signal", shell("kill -TERM $$"), AdministratorRights::Unknown},
        {"not there", {"/nonexistent/orbel-zevra-admin-check"}, AdministratorRights::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools;
        tools.administratorCheck = c.command;
        EXPECT_EQ(checkAdministratorRights(tools), c.expected);
    }
}

TEST(AdministratorCheck, ACheckThatDoesNotAnswerInTimeIsKilledAndCannotSay) {
    QTemporaryDir dir;
    const QString marker = dir.filePath("still-running");
    Tools tools;
    // Exits 1 ("cannot") only if it is left to run past the wait.
    tools.administratorCheck = shell("sleep 1; touch '" + marker + "'; exit 1");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(checkAdministratorRights(tools, std::chrono::milliseconds(100)),
              AdministratorRights::Unknown);
    EXPECT_LT(timer.elapsed(), 900);
    // sh was killed: its sleep, left alone, ends without a shell to go on.
    QThread::msleep(1500);
    EXPECT_FALSE(QFile::exists(marker));
}

class AdministratorGate : public StandInControllerFixture {
  protected:
    struct Action {
        const char* button;
        QPushButton* (SetupWindowController::*get)() const;
    };
    static constexpr Action actions[] = {
        {"Setup scheduled", &SetupWindowController::setupButton},
        {"Update schedule", &SetupWindowController::updateButton},
        {"Uninstall", &SetupWindowController::uninstallButton},
    };
};

TEST_F(AdministratorGate, AUserWhoCannotGetTheRightsIsToldOnceBeforeAnythingIsAsked) {
    setup().tools.administratorCheck = StandInMachine::administratorCheck(false);
    machine.write("root/usr/local/bin/orbel-zevra-collector-full-uninstall",
                  "#!/bin/bash\necho removed\n", true);
    SetupWindowController& c = controller();
    for (const Action& action : actions) {
        SCOPED_TRACE(action.button);
        statuses.clear();
        outputs.clear();
        const size_t before = shownAlerts().size();
        answerNext([](const Alert&) -> std::optional<int> { return 0; });
        (c.*action.get)()->click();
        ASSERT_EQ(shownAlerts().size() - before, 1u);
        const Alert& alert = shownAlerts().back();
        EXPECT_EQ(alert.message, "Administrator account needed");
        EXPECT_EQ(alert.informative,
                  QString::fromUtf8(action.button) +
                      " needs an administrator account of this computer. Ask an administrator to "
                      "run it, or to make your account an administrator.");
        EXPECT_EQ(alert.buttons, QStringList{"OK"});
        EXPECT_EQ(alert.style, AlertStyle::Warning);
        EXPECT_EQ(alert.accessory, nullptr); // nothing to type
        EXPECT_EQ(statuses, QStringList{"Failed."});
        EXPECT_EQ(outputs, QStringList{QString::fromUtf8(action.button) +
                                       " needs an administrator account of this computer; "
                                       "nothing was changed.\n"});
    }
    EXPECT_FALSE(QFile::exists(machine.privilegedLog()));
}

TEST_F(AdministratorGate, AUserWhoCanOrWhenTheCheckCannotSayGoesOnToTheFlow) {
    const struct {
        const char* name;
        QStringList check;
    } answers[] = {
        {"can", StandInMachine::administratorCheck(true)},
        {"cannot say", shell("exit 2")},
        {"no check tool", {machine.path() + "/no-admin-check"}},
    };
    const QString script = machine.write("root/usr/local/bin/orbel-zevra-collector-full-uninstall",
                                         "#!/bin/bash\necho removed\n", true);
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        setup().tools.administratorCheck = answer.check;
        SetupWindowController& c = controller();
        // Setup scheduled and Update schedule show their own first dialog.
        for (const char* first : {"Set up ORBEL ZEVRA Collector", "Update schedule"}) {
            answerNext([first](const Alert& alert) -> std::optional<int> {
                EXPECT_EQ(alert.message, first);
                return std::nullopt;
            });
        }
        c.setupButton()->click();
        c.updateButton()->click();
        // Uninstall runs.
        statuses.clear();
        outputs.clear();
        c.uninstallButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.size() >= 2; }, 20000));
        EXPECT_EQ(statuses, (QStringList{"Running…", "Done."}));
        EXPECT_EQ(outputs.value(0), "→ " + script + "\n");
        drainMainQueue();
        QFile::remove(machine.privilegedLog());
        forgetController();
    }
}
