// "Run now": which saved pair runs, the saved-configuration dialog, the checks
// before any dialog, and the guard while the collector runs.
#include "RunMachine.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

namespace {

// The saved-configuration dialog has three buttons: 0 is Run Saved, 1 is Reconfigure and 2 is
// Cancel.
const QString savedDialog = QStringLiteral("Saved collector configuration found");
const QString setupIntro = QStringLiteral("Set up ORBEL ZEVRA Collector");

} // namespace

class RunNow : public RunMachineFixture {
  protected:
    // Each test starts with an installed collector and both keychain items stored for client ABC.
    void SetUp() override {
        RunMachineFixture::SetUp();
        installCollector();
        noteSecret("pw-5150");
        noteSecret("tok-5150");
        storeItem("ORBEL ZEVRA Collector", "ABC@orbel-zevra-bimcloud-sources", "pw-5150");
        storeItem("ORBEL ZEVRA Ingest", "ABC@orbel-zevra-ingest", "tok-5150");
    }
    // press() runs one Run now to its end and then checks that neither noted secret reached the
    // log.
    void press() {
        started().runNowPressed();
        waitForRunEnd();
        expectNoSecretInLogs();
    }
    QStringList shownMessages() const {
        QStringList messages;
        for (const Alert& alert : shownAlerts())
            messages << alert.message;
        return messages;
    }
    // Every press logs this header before any choice or check.
    QString header() const { return QStringLiteral("=== Run now ===\n"); }
    // Answers the in-app configuration's dialogs for client NEW with one
    // BIMcloud SaaS tenant and the token tok-new-7.
    void answerNewTenantConfiguration() {
        answerButton(setupIntro, 0);
        answerFields("Client org details", {"new", "", "", "1"});
        answerSourceRows({{"Tenant", "https://acme.bimcloud.com"}});
        answerButton("Confirm monitored sources", 0);
        answerFields("ZEVRA collector token", {"tok-new-7"});
    }
};

// The machine-wide pair runs only when both of its files exist. A single machine-wide file, or a
// complete user pair, offers the saved dialog. Otherwise the setup introduction opens.
TEST_F(RunNow, PairChoiceByWhichFilesExist) {
    const struct {
        const char* name;
        bool machineEnv, machineJson, userEnv, userJson;
        QString firstAlert; // empty: runs the machine-wide pair without a dialog
    } cases[] = {
        {"both machine-wide files win over a user pair", true, true, true, true, ""},
        {"machine-wide settings alone", true, false, true, true, savedDialog},
        {"machine-wide configuration alone", false, true, true, true, savedDialog},
        {"user settings alone", false, false, true, false, setupIntro},
        {"user configuration alone", false, false, false, true, setupIntro},
        {"nothing saved", false, false, false, false, setupIntro},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins from empty folders and no collector record, so collectorRan() reflects
        // only this case.
        QDir(paths().machineConfigDir).removeRecursively();
        QDir(paths().userConfigDir).removeRecursively();
        QDir(collectorRecord()).removeRecursively();
        if (c.machineEnv)
            machine.write(paths().machineSettingsEnv, localSettings());
        if (c.machineJson)
            machine.write(paths().machineConfigJson, localConfig());
        if (c.userEnv)
            machine.write(paths().userSettingsEnv, saasSettings());
        if (c.userJson)
            machine.write(paths().userConfigJson, saasConfig());
        const size_t alertsBefore = shownAlerts().size();
        if (!c.firstAlert.isEmpty())
            answerButton(c.firstAlert, c.firstAlert == savedDialog ? 2 : 1); // Cancel
        press();

        // A case that cancels shows exactly one alert. The machine-wide pair runs with none.
        EXPECT_EQ(shownAlerts().size() - alertsBefore, c.firstAlert.isEmpty() ? 0u : 1u);
        if (c.firstAlert.isEmpty()) {
            EXPECT_EQ(statuses.last(), "Done.");
            EXPECT_EQ(collectorArguments(), QStringList{paths().machineConfigJson});
        } else {
            EXPECT_EQ(statuses.last(), "Cancelled.");
            EXPECT_FALSE(collectorRan());
        }
        // The user-level files are never touched by a cancelled choice.
        EXPECT_EQ(QFile::exists(paths().userSettingsEnv), c.userEnv);
        EXPECT_EQ(QFile::exists(paths().userConfigJson), c.userJson);
    }
}

// Run Saved starts the collector with the user configuration file as its only argument.
TEST_F(RunNow, SavedConfigurationDialogRunSavedAndCancel) {
    writeUserPair(localSettings(), localConfig());
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "Saved collector configuration found");
        EXPECT_EQ(alert.informative,
                  "Run with the saved configuration, or reconfigure this Mac before running.");
        EXPECT_EQ(alert.buttons, (QStringList{"Run Saved", "Reconfigure", "Cancel"}));
        return 0;
    });
    press();
    EXPECT_EQ(statuses.last(), "Done.");
    EXPECT_EQ(collectorArguments(), QStringList{paths().userConfigJson});

    answerButton(savedDialog, 2);
    press();
    // After Cancel, only the header is logged, and both files keep their exact bytes.
    EXPECT_EQ(statuses, (QStringList{"Preparing…", "Cancelled."}));
    EXPECT_EQ(maskedOutputs(), QStringList{header()});
    EXPECT_EQ(readAllBytes(paths().userSettingsEnv), localSettings());
    EXPECT_EQ(readAllBytes(paths().userConfigJson), localConfig());
}

// Reconfigure deletes both user files before setup starts, even when the setup is then declined at
// its introduction.
TEST_F(RunNow, ReconfigureDiscardsBothFilesAndConfiguresTheSamePaths) {
    writeUserPair(localSettings(), localConfig());
    answerButton(savedDialog, 1);
    answerButton(setupIntro, 1);
    press();
    EXPECT_FALSE(QFile::exists(paths().userSettingsEnv));
    EXPECT_FALSE(QFile::exists(paths().userConfigJson));
    // mid(1) skips the first line, which the first press logs when it opens the logs panel.
    EXPECT_EQ(maskedOutputs().mid(1), // after the logs panel's first line
              (QStringList{header(), "Discarded saved user configuration; starting setup.\n"}));
    EXPECT_EQ(statuses, (QStringList{"Preparing…", "Cancelled."}));

    // A completed configuration is written to the user-level paths and run.
    writeUserPair(localSettings(), localConfig());
    noteSecret("tok-new-7");
    answerButton(savedDialog, 1);
    answerNewTenantConfiguration();
    press();
    EXPECT_EQ(statuses.last(), "Done.");
    // The new setup writes to the same user-level paths that were discarded, and the collector
    // receives them.
    EXPECT_EQ(collectorArguments().value(0), paths().userConfigJson);
    EXPECT_TRUE(readAllBytes(paths().userSettingsEnv).contains("CLIENT_CODE='NEW'"));
    EXPECT_TRUE(readAllBytes(paths().userConfigJson).contains("\"client_code\": \"NEW\""));
    expectCollectorSecret("ORBEL_ZEVRA_COLLECTOR_TOKEN", "tok-new-7");
    const QStringList log = maskedOutputs();
    // The discard line directly follows the header. The token stored by the setup is then read
    // back from the keychain for the run.
    EXPECT_EQ(log.mid(0, 2),
              (QStringList{header(), "Discarded saved user configuration; starting setup.\n"}));
    EXPECT_TRUE(log.contains("Using stored password (ORBEL ZEVRA Ingest).\n"));
}

// Each form of missing collector is reported right after the user folder is made, before any
// dialog or read.
TEST_F(RunNow, MissingCollectorIsReportedBeforeAnyDialogAfterTheUserFolder) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"absent", [this] { QFile::remove(paths().collectorBin); }},
        {"not executable",
         [this] {
             QFile::remove(paths().collectorBin);
             machine.write(paths().collectorBin, "#!/bin/bash\nexit 0\n");
         }},
        {"a folder",
         [this] {
             QFile::remove(paths().collectorBin);
             QDir().mkpath(paths().collectorBin);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(paths().userConfigDir).removeRecursively();
        c.arrange();
        press();
        EXPECT_TRUE(shownAlerts().empty());
        EXPECT_EQ(statuses, (QStringList{"Preparing…", "Failed."}));
        // The log is compared from the header onwards, so lines logged before the header do not
        // matter.
        EXPECT_EQ(maskedOutputs().mid(maskedOutputs().indexOf(header())),
                  (QStringList{header(),
                               "ERROR: Collector binary missing: " + paths().collectorBin + "\n"}));
        // The folder is made, nothing is written into it.
        EXPECT_TRUE(QFileInfo(paths().userConfigDir).isDir());
        EXPECT_TRUE(QDir(paths().userConfigDir).isEmpty());
    }

    // Saved pairs are not offered or read either.
    writeUserPair(localSettings(), localConfig());
    press();
    EXPECT_TRUE(shownAlerts().empty());
    EXPECT_EQ(statuses.last(), "Failed.");
}

// A plain file stands where a parent folder of the user folder belongs, so creating the user
// folder fails. The machine-wide pair exists, yet the run fails first.
TEST_F(RunNow, UserFolderThatCannotBeMadeFails) {
    writeMachinePair(localSettings(), localConfig());
    QDir(paths().userConfigDir).removeRecursively();
    // A plain file where a folder above the user's folder belongs.
    machine.write(QFileInfo(paths().userConfigDir).path(), "a file, not a folder");
    press();
    EXPECT_TRUE(shownAlerts().empty());
    EXPECT_EQ(statuses, (QStringList{"Preparing…", "Failed."}));
    const QStringList log = maskedOutputs();
    // The header is the second-to-last line and the error is the last.
    EXPECT_EQ(log.value(log.size() - 2), header());
    EXPECT_TRUE(log.last().startsWith("ERROR: "));
    EXPECT_FALSE(collectorRan());
}

// The collector prints "started" and then waits for the release file, so it keeps running while
// the next presses happen.
TEST_F(RunNow, PressedWhileTheCollectorRunsOnlyBeeps) {
    writeMachinePair(localSettings(), localConfig());
    const QString release = machine.path() + "/release";
    installCollector("echo started\nwhile [ ! -e '" + release.toUtf8() +
                     "' ]; do sleep 0.05; done\nexit 0\n");
    SetupWindowController& c = started();
    c.runNowPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outputs.contains("started\n"); }, 30000));
    ASSERT_NE(c.runningProcess(), nullptr);

    const QStringList statusesBefore = statuses;
    const QStringList outputsBefore = outputs;
    const QString logBefore = c.outputText();
    // Both ways of starting a run are tried while the collector runs. Each one only beeps, which
    // adds two beeps and changes no status, output, log or status text.
    c.runNowPressed();
    c.runNowInApp();
    drainMainQueue();
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(statuses, statusesBefore);
    EXPECT_EQ(outputs, outputsBefore);
    EXPECT_EQ(c.outputText(), logBefore);
    EXPECT_EQ(c.statusText(), "Running…");

    machine.write(release, "");
    waitForRunEnd();
    EXPECT_EQ(statuses.last(), "Done.");
    // Once it has ended, Run now starts again.
    QDir(collectorRecord()).removeRecursively();
    press();
    EXPECT_EQ(statuses.last(), "Done.");
    // A press after the run has ended starts a run and does not beep.
    EXPECT_EQ(beeps, 2);
}

// Only the press that opens the panel logs "Logs ready." before the header. Later presses begin
// with the header.
TEST_F(RunNow, OpensTheLogsPanelOnceAndLogsTheHeaderFirst) {
    writeMachinePair(localSettings(), localConfig());
    ASSERT_FALSE(started().logsVisible());
    press();
    EXPECT_TRUE(controller().logsVisible());
    EXPECT_EQ(statuses.first(), "Preparing…");
    EXPECT_EQ(maskedOutputs().mid(0, 2), (QStringList{"Logs ready.\n", header()}));

    press();
    EXPECT_TRUE(controller().logsVisible()); // an open panel stays open
    EXPECT_EQ(maskedOutputs().first(), header());
}

// A configuration that cannot be written ends the run as failed, not as
// cancelled, after the line that says what and why.
TEST_F(RunNow, ConfigurationThatCannotBeWrittenEndsFailed) {
    // With no saved files, the setup starts. The folder at the configuration path makes the write
    // fail, and no collector runs.
    QDir().mkpath(paths().userConfigJson); // a folder stands where the file belongs
    answerNewTenantConfiguration();
    press();
    EXPECT_EQ(statuses, (QStringList{"Preparing…", "Failed."}));
    EXPECT_EQ(maskedOutputs().last(),
              "ERROR: Could not write \"" + paths().userConfigJson + "\": Is a directory\n");
    EXPECT_FALSE(QFile::exists(collectorRecord()));
}
