#include "exec/ShellQuote.h"
#include "support/StandInMachine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

class PrivilegedExecution : public StandInMachineFixture {
  protected:
    void runAndWait(const std::function<void(SetupWindowController&)>& start) {
        SetupWindowController& c = controller();
        statuses.clear();
        outputs.clear();
        start(c);
        ASSERT_TRUE(waitUntil([&] { return statuses.size() >= 2; }, 20000))
            << statuses.join("|").toStdString();
        // Output may still be queued for the main thread: let it land.
        drainMainQueue();
    }
    QString allOutput() const { return outputs.join(QString()); }
};

TEST_F(PrivilegedExecution, UninstallScriptThatSucceedsShowsItsOutputAndDone) {
    const QString script = machine.write("root/usr/local/bin/orbel-zevra-collector-full-uninstall",
                                         "#!/bin/bash\necho removed schedule\necho warn >&2\n");
    runAndWait([](SetupWindowController& c) { c.uninstallButton()->click(); });
    EXPECT_EQ(statuses, (QStringList{"Running…", "Done."}));
    EXPECT_EQ(outputs.value(0), "→ " + script + "\n");
    EXPECT_TRUE(allOutput().contains("removed schedule\n"));
    EXPECT_TRUE(allOutput().contains("warn\n"));
    EXPECT_FALSE(allOutput().contains("Exit code"));
    // chmod +x made it executable; the recorded command quotes the path.
    EXPECT_TRUE(QFileInfo(script).isExecutable());
    EXPECT_TRUE(readAllBytes(machine.privilegedLog())
                    .contains(("chmod +x " + shellQuote(script)).toUtf8()));
}

TEST_F(PrivilegedExecution, FailingScriptReportsItsExitCode) {
    machine.write("root/usr/local/bin/orbel-zevra-collector-full-uninstall",
                  "#!/bin/bash\nexit 3\n");
    runAndWait([](SetupWindowController& c) { c.uninstallButton()->click(); });
    EXPECT_EQ(statuses, (QStringList{"Running…", "Failed."}));
    EXPECT_EQ(outputs.last(), "Exit code: 3\n");
}

TEST_F(PrivilegedExecution, ScriptPathWithSingleQuoteRunsAsOneWord) {
    const QString script = machine.write("root/opt/it's here/uninstall", "#!/bin/bash\necho ran\n");
    runAndWait([&](SetupWindowController& c) { c.runPrivileged(script); });
    EXPECT_EQ(statuses.last(), "Done.");
    EXPECT_TRUE(allOutput().contains("ran\n"));
}

TEST_F(PrivilegedExecution, MissingRunnerFailsAtOnceWithAnErrorLine) {
    setup().tools.osascript = machine.path() + "/no-osascript";
    runAndWait([](SetupWindowController& c) { c.runPrivilegedCommand("true"); });
    EXPECT_EQ(statuses, (QStringList{"Running…", "Failed."}));
    // The error line names the program that could not be started.
    EXPECT_EQ(outputs.last(),
              "ERROR: " + machine.path() + "/no-osascript: No such file or directory\n");
}

TEST_F(PrivilegedExecution, CharactersSplitBetweenReadsAreNotLost) {
    // "→" is three bytes; the command writes them in two pieces with a pause.
    runAndWait([](SetupWindowController& c) {
        c.runPrivilegedCommand(
            "printf '\\342\\206'; sleep 0.3; printf '\\222 done…'; printf '\\377\\n' >&2");
    });
    EXPECT_EQ(statuses.last(), "Done.");
    EXPECT_TRUE(allOutput().contains("→ done…")) << allOutput().toStdString();
    EXPECT_TRUE(allOutput().contains(QString(QChar::ReplacementCharacter) + "\n"));
}

TEST_F(PrivilegedExecution, CommandTextWithQuotesBackslashesAndLineFeedsReachesTheShellUnchanged) {
    const QString out = machine.root() + "/out.txt";
    const QString command =
        "printf '%s' \"a\\\\b \\\"q\\\"\" > " + shellQuote(out) + "\necho second line";
    runAndWait([&](SetupWindowController& c) { c.runPrivilegedCommand(command); });
    EXPECT_EQ(statuses.last(), "Done.");
    EXPECT_EQ(readAllBytes(out), "a\\b \"q\"");
    EXPECT_TRUE(allOutput().contains("second line\n"));
    EXPECT_EQ(outputs.first(), "→ " + command + "\n");
}

TEST_F(PrivilegedExecution, HelperIsRepairedFromItsTemplateAndGetsSecretsAsExactArguments) {
    const Paths p = machine.paths();
    // A broken helper and a template that records its arguments, one per NUL.
    machine.write(p.scheduleHelper, "#!/bin/bash\nif then fi\n", true);
    const QString argsFile = machine.root() + "/helper-args";
    machine.write(p.helperTemplate, ("#!/bin/bash\nprintf '%s\\0' \"$@\" > " +
                                     shellQuote(argsFile) + "\necho helper ran\n")
                                        .toUtf8());
    const QString password = "p'a\"s$s\\ w`o`rd\nline two $(id)";
    const QString arguments = "--hour " + shellQuote("8") + " --bimcloud-user " +
                              shellQuote("svc user") + " --bimcloud-pass " + shellQuote(password) +
                              " --client-code " + shellQuote("ABC");
    runAndWait([&](SetupWindowController& c) { c.runScheduleApplyPrivileged(arguments); });
    EXPECT_EQ(statuses.last(), "Done.");
    const QList<QByteArray> received = readAllBytes(argsFile).split('\0');
    const QList<QByteArray> expected = {"--hour",
                                        "8",
                                        "--bimcloud-user",
                                        "svc user",
                                        "--bimcloud-pass",
                                        password.toUtf8(),
                                        "--client-code",
                                        "ABC",
                                        ""};
    EXPECT_EQ(received, expected);
    EXPECT_EQ(readAllBytes(p.scheduleHelper), readAllBytes(p.helperTemplate));
    EXPECT_TRUE(QFileInfo(p.scheduleHelper).isExecutable());
    // The log shows the helper's command line only up to the BIMcloud user.
    EXPECT_TRUE(outputs.first().startsWith("→ HELPER=" + shellQuote(p.scheduleHelper) + "\n"));
    EXPECT_TRUE(outputs.first().endsWith("\"${HELPER}\" --hour '8' --bimcloud-user 'svc user'\n"));
    for (const QString& secretPiece : {QString("w`o`rd"), QString("line two")}) {
        EXPECT_FALSE(allOutput().contains(secretPiece));
        EXPECT_FALSE(readAllBytes(p.setupLog).contains(secretPiece.toUtf8()));
    }
}

TEST_F(PrivilegedExecution, HelperMissingWithoutTemplateEndsWithStatusTwo) {
    runAndWait([](SetupWindowController& c) { c.runScheduleApplyPrivileged(""); });
    EXPECT_EQ(statuses.last(), "Failed.");
    EXPECT_TRUE(
        allOutput().contains("ERROR: schedule helper invalid; reinstall ORBEL ZEVRA Collector.\n"));
    EXPECT_EQ(outputs.last(), "Exit code: 2\n");
}

// Quitting while the schedule helper runs: the controller goes at once, the
// helper (here a slow script that keeps printing) runs to its end through the
// runner, and nothing more is reported.
TEST_F(PrivilegedExecution, QuittingWhileTheHelperRunsLetsItRunToItsEnd) {
    const QString finished = machine.root() + "/helper-finished";
    const QString helper = machine.write(
        "root/usr/local/bin/slow-helper",
        "#!/bin/bash\necho started\nsleep 0.3\nfor i in $(seq 3000); do\n"
        "  echo \"installing step $i of the schedule\"; echo \"note $i\" >&2\ndone\nsleep 0.3\n"
        "echo done > " +
            shellQuote(finished).toUtf8() + "\n",
        true);
    QStringList seen;
    QElapsedTimer quitting;
    {
        auto gone = std::make_unique<SetupWindowController>(setup());
        QObject::connect(gone.get(), &SetupWindowController::outputAppended,
                         [&seen](const QString& s) { seen << s; });
        gone->runPrivilegedCommand(shellQuote(helper));
        ASSERT_TRUE(waitUntil([&] { return seen.join(QString()).contains("started\n"); }, 20000));
        quitting.start();
        gone.reset();
        EXPECT_LT(quitting.elapsed(), 250) << "quitting waited for the helper";
    }
    const qsizetype before = seen.size();
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(finished); }, 30000))
        << "the helper did not run to its end";
    EXPECT_EQ(readAllBytes(finished), "done\n");
    EXPECT_EQ(seen.size(), before);
}
