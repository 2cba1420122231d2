#include "config/TinyTmpfs.h"
#include "exec/AppleScriptQuote.h"
#include "exec/StreamedProcess.h"
#include "platform/ShellQuote.h"
#include "schedule/ScheduleArguments.h"
#include "support/StandInControllerFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class PrivilegedExecution : public StandInControllerFixture {
  protected:
    void runAndWait(const std::function<void(SetupWindowController&)>& start) {
        SetupWindowController& c = controller();
        statuses.clear();
        outputs.clear();
        start(c);
        ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.size() >= 2; }, 20000))
            << statuses.join("|").toStdString();
        // Output may still be queued for the main thread: let it land.
        drainMainQueue();
    }
    QString allOutput() const { return outputs.join(QString()); }
};

// The privileged flows' tests that run once through each runner: this
// product's on Linux and macOS's osascript (as the double plays it).
class PrivilegedRun : public WithEachRunner<PrivilegedExecution> {};

INSTANTIATE_TEST_SUITE_P(Runners, PrivilegedRun, bothRunners(), runnerModeName);

TEST_P(PrivilegedRun, UninstallScriptThatSucceedsShowsItsOutputAndDone) {
    const QString script = machine.write("root/usr/local/bin/orbel-zevra-collector-full-uninstall",
                                         "#!/bin/bash\necho removed schedule\necho warn >&2\n");
    runAndWait([](SetupWindowController& c) { c.uninstallButton()->click(); });
    EXPECT_EQ(statuses, (QStringList{"Running…", "Done."}));
    EXPECT_EQ(outputs.value(0), "→ " + script + "\n");
    EXPECT_TRUE(allOutput().contains("removed schedule\n"));
    // macOS's runner drops what a command that succeeds writes to standard error.
    EXPECT_EQ(allOutput().contains("warn\n"), !onMac());
    EXPECT_FALSE(allOutput().contains("Exit code"));
    // chmod +x made it executable; the recorded command quotes the path.
    EXPECT_TRUE(QFileInfo(script).isExecutable());
    EXPECT_TRUE(readAllBytes(machine.privilegedLog())
                    .contains(("chmod +x " + shellQuote(script)).toUtf8()));
}

TEST_P(PrivilegedRun, FailingScriptReportsItsExitCode) {
    machine.write("root/usr/local/bin/orbel-zevra-collector-full-uninstall",
                  "#!/bin/bash\nexit 3\n");
    runAndWait([](SetupWindowController& c) { c.uninstallButton()->click(); });
    EXPECT_EQ(statuses, (QStringList{"Running…", "Failed."}));
    // The shell's own status, not the runner's; no runner text of its own.
    EXPECT_EQ(outputs.last(), "Exit code: 3\n");
    EXPECT_EQ(outputs.size(), 2) << allOutput().toStdString();
}

// The helper's report reaches both logs line by line, and a failure its
// message and the shell's own status, whichever runner ran it; a cancelled
// authorisation is reported as the runner reports it.
TEST_P(PrivilegedRun, TheReportReachesBothLogsLineByLine) {
    const Paths p = machine.paths();
    const struct {
        const char* name;
        const char* command;
        bool cancel;
        QString linuxReport; // what follows the command's line
        QString macReport;   // "N" stands for the statement's length
        QString status;
    } cases[] = {
        {"report", "echo 'step one'; printf 'step two\\n\\nstep three\\n'", false,
         "step one\nstep two\n\nstep three\n", "step one\nstep two\n\nstep three\n", "Done."},
        {"no last line feed", "printf 'only line'", false, "only line\n", "only line\n", "Done."},
        {"failure", "echo report; printf 'ERROR: first\\nERROR: second\\n' >&2; exit 4", false,
         "report\nERROR: first\nERROR: second\nExit code: 4\n",
         "ERROR: first\nERROR: second\nExit code: 4\n", "Failed."},
        {"cancel", "echo ran", true,
         "osascript: administrator authorisation was dismissed (status 126)\nExit code: 126\n",
         "0:N: execution error: User canceled. (-128)\nExit code: 1\n", "Failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setChildEnvironment("ORBEL_ZEVRA_OSASCRIPT_AUTHORISATION", c.cancel ? "cancel" : "");
        QFile::remove(p.setupLog);
        runAndWait([&](SetupWindowController& ctl) { ctl.runPrivilegedCommand(c.command); });
        EXPECT_EQ(statuses, (QStringList{"Running…", c.status}));
        const QString commandLine = QStringLiteral("→ ") + c.command + "\n";
        QString expected = onMac() ? c.macReport : c.linuxReport;
        expected.replace("0:N:", QStringLiteral("0:%1:").arg(
                                     administratorStatement(QString::fromUtf8(c.command)).size()));
        EXPECT_EQ(allOutput(), commandLine + expected);
        EXPECT_EQ(QString::fromUtf8(readAllBytes(p.setupLog)).section(commandLine, 1), expected);
    }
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

TEST_P(PrivilegedRun, CharactersSplitBetweenReadsAreNotLost) {
    // "→" is three bytes; the command writes them in two pieces with a pause.
    runAndWait([](SetupWindowController& c) {
        c.runPrivilegedCommand(
            "printf '\\342\\206'; sleep 0.3; printf '\\222 done…'; printf '\\377\\n' >&2");
    });
    EXPECT_EQ(statuses.last(), "Done.");
    EXPECT_TRUE(allOutput().contains("→ done…")) << allOutput().toStdString();
    EXPECT_EQ(allOutput().contains(QString(QChar::ReplacementCharacter) + "\n"), !onMac());
}

TEST_P(PrivilegedRun, CommandTextWithQuotesBackslashesAndLineFeedsReachesTheShellUnchanged) {
    const QString out = machine.root() + "/out.txt";
    const QString command =
        "printf '%s' \"a\\\\b \\\"q\\\"\" > " + shellQuote(out) + "\necho second line";
    runAndWait([&](SetupWindowController& c) { c.runPrivilegedCommand(command); });
    EXPECT_EQ(statuses.last(), "Done.");
    EXPECT_EQ(readAllBytes(out), "a\\b \"q\"");
    EXPECT_TRUE(allOutput().contains("second line\n"));
    EXPECT_EQ(outputs.first(), "→ " + command + "\n");
}

namespace {

// A schedule helper that records its arguments, one per NUL, and the secrets
// it read from the files named after --bimcloud-pass-file and
// --collector-token-file, one per NUL, in a second file; `before` runs first.
QByteArray recordingHelper(const QString& argsFile, const QString& secretsFile,
                           const QString& before = {}) {
    return ("#!/bin/bash\n" + before + "\nprintf '%s\\0' \"$@\" > " + shellQuote(argsFile) +
            "\n: > " + shellQuote(secretsFile) +
            "\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n"
            "    --bimcloud-pass-file|--collector-token-file)\n"
            "      cat -- \"$2\" >> " +
            shellQuote(secretsFile) + " || exit 9; printf '\\0' >> " + shellQuote(secretsFile) +
            "; shift ;;\n  esac\n  shift\ndone\necho helper ran\n")
        .toUtf8();
}

// A recording schedule helper that waits, as for an authorisation, until
// release() is called.
struct HeldHelper {
    QString secretsFile;
    QString go;
    void release() const { QFile(go).open(QIODevice::WriteOnly); }
};

HeldHelper installHeldHelper(TempMachine& machine) {
    const HeldHelper helper{machine.root() + "/helper-secrets", machine.root() + "/go"};
    machine.write(
        machine.paths().scheduleHelper,
        recordingHelper(machine.root() + "/helper-args", helper.secretsFile,
                        "while [ ! -e " + shellQuote(helper.go) + " ]; do sleep 0.05; done"),
        true);
    return helper;
}

ScheduleRequest requestWith(const QString& password, const QString& token) {
    ScheduleRequest r;
    r.hour = "8";
    r.minute = "15";
    r.interval = "24";
    r.user = "svc user";
    r.password = password;
    r.clientCode = "ABC";
    r.sourcesBase64 = "c291cmNl";
    r.token = token;
    r.ingestEndpoint = "https://ingest.example/v1";
    return r;
}

// The handoff folders in a temporary folder.
QStringList handoffFolders(const QString& tempDir) {
    return QDir(tempDir).entryList({"orbel-zevra-handoff.*"},
                                   QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Points QDir::tempPath() of this process and its children at a folder, for a test.
class TempPathOverride {
  public:
    explicit TempPathOverride(const QString& path)
        : saved_(qgetenv("TMPDIR")), had_(qEnvironmentVariableIsSet("TMPDIR")) {
        qputenv("TMPDIR", path.toUtf8());
    }
    ~TempPathOverride() {
        if (had_)
            qputenv("TMPDIR", saved_);
        else
            qunsetenv("TMPDIR");
    }

  private:
    QByteArray saved_;
    bool had_;
};

} // namespace

TEST_P(PrivilegedRun, HelperIsRepairedFromItsTemplateAndReadsTheSecretsFromFiles) {
    const Paths p = machine.paths();
    const QTemporaryDir temp;
    const TempPathOverride tempPath(temp.path());
    // A broken helper and a template that records what it was given.
    machine.write(p.scheduleHelper, "#!/bin/bash\nif then fi\n", true);
    const QString argsFile = machine.root() + "/helper-args";
    const QString secretsFile = machine.root() + "/helper-secrets";
    machine.write(p.helperTemplate, recordingHelper(argsFile, secretsFile));
    const QString password = "p'a\"s$s\\ w`o`rd $(id) \u00e9";
    const QString token = " to'ken %s ";
    runAndWait([&](SetupWindowController& c) {
        c.runFullScheduleApplyPrivileged(requestWith(password, token));
    });
    EXPECT_EQ(statuses.last(), "Done.");
    QList<QByteArray> received = readAllBytes(argsFile).split('\0');
    ASSERT_EQ(received.size(), 19);
    // The secret files: both in one handoff folder of the temporary folder.
    const QString passFile = QString::fromUtf8(received.at(9));
    const QString tokenFile = QString::fromUtf8(received.at(15));
    EXPECT_TRUE(passFile.startsWith(temp.path() + "/orbel-zevra-handoff."))
        << passFile.toStdString();
    EXPECT_EQ(QFileInfo(passFile).fileName(), "bimcloud-pass");
    EXPECT_EQ(tokenFile, QFileInfo(passFile).path() + "/collector-token");
    received[9] = received[15] = "FILE";
    const QList<QByteArray> expected = {"--hour",
                                        "8",
                                        "--minute",
                                        "15",
                                        "--interval-hours",
                                        "24",
                                        "--bimcloud-user",
                                        "svc user",
                                        "--bimcloud-pass-file",
                                        "FILE",
                                        "--client-code",
                                        "ABC",
                                        "--sources-b64",
                                        "c291cmNl",
                                        "--collector-token-file",
                                        "FILE",
                                        "--ingest-endpoint",
                                        "https://ingest.example/v1",
                                        ""};
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(readAllBytes(secretsFile) == password.toUtf8() + '\0' + token.toUtf8() + '\0');
    EXPECT_EQ(readAllBytes(p.scheduleHelper), readAllBytes(p.helperTemplate));
    EXPECT_TRUE(QFileInfo(p.scheduleHelper).isExecutable());
    // The log and the recorded root command show the helper's command line
    // only up to the BIMcloud user; no secret is anywhere in them.
    EXPECT_TRUE(outputs.first().startsWith("→ HELPER=" + shellQuote(p.scheduleHelper) + "\n"));
    EXPECT_TRUE(outputs.first().endsWith("\"${HELPER}\" --hour '8' --minute '15' --interval-hours "
                                         "'24' --bimcloud-user 'svc user'\n"));
    for (const QString& secretPiece : {QString("w`o`rd"), QString("to'ken")}) {
        EXPECT_FALSE(allOutput().contains(secretPiece));
        EXPECT_FALSE(readAllBytes(p.setupLog).contains(secretPiece.toUtf8()));
        EXPECT_FALSE(readAllBytes(machine.privilegedLog()).contains(secretPiece.toUtf8()));
    }
    // The run has ended: its folder is gone.
    EXPECT_EQ(handoffFolders(temp.path()), QStringList());
}

// However the run ends, its handoff folder goes with it.
TEST_P(PrivilegedRun, TheHandoffFolderIsRemovedWhenTheRunHasEnded) {
    const Paths p = machine.paths();
    const QString argsFile = machine.root() + "/helper-args";
    const QString secretsFile = machine.root() + "/helper-secrets";
    const struct {
        const char* name;
        const char* before; // what the helper does first
        bool runnerMissing;
        QString lastOutput;
    } cases[] = {
        {"success", "", false, "helper ran\n"},
        {"the helper fails", "exit 3", false, "Exit code: 3\n"},
        {"the runner cannot start", "", true,
         "ERROR: " + machine.path() + "/no-osascript: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir temp;
        const TempPathOverride tempPath(temp.path());
        machine.write(p.scheduleHelper, recordingHelper(argsFile, secretsFile, c.before), true);
        ControllerSetup withRunner = setup();
        if (c.runnerMissing)
            withRunner.tools.osascript = machine.path() + "/no-osascript";
        SetupWindowController ctl(withRunner);
        QStringList seen, ends;
        QObject::connect(&ctl, &SetupWindowController::outputAppended,
                         [&seen](const QString& text) { seen << text; });
        QObject::connect(&ctl, &SetupWindowController::statusChanged, [&ends](const QString& st) {
            if (st == "Done." || st == "Failed.")
                ends << st;
        });
        ctl.runFullScheduleApplyPrivileged(requestWith("pw", "tok"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.isEmpty(); }, 20000));
        drainMainQueue();
        EXPECT_TRUE(seen.join(QString()).endsWith(c.lastOutput)) << seen.join("|").toStdString();
        EXPECT_EQ(handoffFolders(temp.path()), QStringList());
    }
}

// The run outlives the window: the helper still finds its files after the
// controller is gone (it may wait for authorisation meanwhile), and the
// folder goes once the run has ended.
TEST_F(PrivilegedExecution, TheHandoffOutlivesTheWindowUntilTheRunHasEnded) {
    const QTemporaryDir temp;
    const TempPathOverride tempPath(temp.path());
    const HeldHelper helper = installHeldHelper(machine);
    {
        SetupWindowController gone(setup());
        gone.runFullScheduleApplyPrivileged(requestWith("pw", "tok"));
        ASSERT_EQ(handoffFolders(temp.path()).size(), 1);
    }
    helper.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return handoffFolders(temp.path()).isEmpty(); }, 20000))
        << "the folder was not removed after the run";
    EXPECT_TRUE(readAllBytes(helper.secretsFile) == QByteArray("pw\0tok\0", 7));
}

// The application ends while the helper still waits (for authorisation, say):
// the files stay for it, and a small process of the application's removes the
// folder once the run has ended.
TEST_F(PrivilegedExecution, WhenTheApplicationEndsFirstTheHandoffGoesAfterTheRun) {
    const QTemporaryDir temp;
    const TempPathOverride tempPath(temp.path());
    const HeldHelper helper = installHeldHelper(machine);
    const QList<StreamedProcess*> before = qApp->findChildren<StreamedProcess*>();
    {
        SetupWindowController gone(setup());
        gone.runFullScheduleApplyPrivileged(requestWith("pw", "tok"));
    }
    // What the application's end does to a run still going: its process
    // object goes, the process does not.
    for (StreamedProcess* process : qApp->findChildren<StreamedProcess*>())
        if (!before.contains(process))
            delete process;
    ASSERT_EQ(handoffFolders(temp.path()).size(), 1);
    helper.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return handoffFolders(temp.path()).isEmpty(); }, 20000))
        << "the folder was not removed after the run";
    EXPECT_TRUE(readAllBytes(helper.secretsFile) == QByteArray("pw\0tok\0", 7));
}

// A full disk: the flow ends "Failed." with one line naming the file and the
// system's reason; nothing runs and nothing is left.
TEST_F(PrivilegedExecution, AFullDiskEndsFailedWithOneErrorLineAndRunsNothing) {
    const QTemporaryDir dir;
    TinyTmpfs disk(dir.path() + "/disk", "size=64k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNotMounted().toStdString();
    disk.fill();
    const TempPathOverride tempPath(disk.path());
    SetupWindowController& c = controller();
    statuses.clear();
    outputs.clear();
    c.runFullScheduleApplyPrivileged(requestWith("pw", "tok"));
    drainMainQueue();
    EXPECT_EQ(statuses, QStringList({"Failed."}));
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_TRUE(outputs.at(0).startsWith("ERROR: Cannot write the schedule helper's secret file " +
                                         disk.path() + "/orbel-zevra-handoff."))
        << outputs.at(0).toStdString();
    EXPECT_TRUE(outputs.at(0).endsWith("/bimcloud-pass: No space left on device\n"))
        << outputs.at(0).toStdString();
    EXPECT_FALSE(QFileInfo::exists(machine.privilegedLog()));
    EXPECT_EQ(handoffFolders(disk.path()), QStringList());
}

TEST_P(PrivilegedRun, HelperMissingWithoutTemplateEndsWithStatusTwo) {
    runAndWait([](SetupWindowController& c) { c.runScheduleApplyPrivileged(""); });
    EXPECT_FALSE(allOutput().contains("execution error")) << allOutput().toStdString();
    EXPECT_EQ(statuses.last(), "Failed.");
    EXPECT_TRUE(
        allOutput().contains("ERROR: schedule helper invalid; reinstall ORBEL ZEVRA Collector.\n"));
    EXPECT_EQ(outputs.last(), "Exit code: 2\n");
}

// Quitting while the schedule helper runs: the controller goes at once, the
// helper (here a script that keeps printing, then holds until the test lets it
// go) runs to its end through the runner, and nothing more is reported. The
// helper is let go only once the controller is gone, so a controller that
// waited for it would leave it to its own deadline, which it reports.
TEST_F(PrivilegedExecution, QuittingWhileTheHelperRunsLetsItRunToItsEnd) {
    const QString finished = machine.root() + "/helper-finished";
    const QString release = machine.root() + "/helper-release";
    const QString helper =
        machine.write("root/usr/local/bin/slow-helper",
                      "#!/bin/bash\necho started\nfor i in $(seq 3000); do\n"
                      "  echo \"installing step $i of the schedule\"; echo \"note $i\" >&2\ndone\n"
                      "outcome='not let go'\nfor i in $(seq 300); do\n"
                      "  if [ -e " +
                          shellQuote(release).toUtf8() +
                          " ]; then outcome=done; break; fi\n"
                          "  sleep 0.1\ndone\necho \"$outcome\" > " +
                          shellQuote(finished).toUtf8() + "\n",
                      true);
    QStringList seen;
    {
        auto gone = std::make_unique<SetupWindowController>(setup());
        QObject::connect(gone.get(), &SetupWindowController::outputAppended,
                         [&seen](const QString& s) { seen << s; });
        gone->runPrivilegedCommand(shellQuote(helper));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return seen.join(QString()).contains("started\n"); }, 20000));
        gone.reset();
    }
    const qsizetype before = seen.size();
    EXPECT_FALSE(QFileInfo::exists(finished)) << "quitting waited for the helper";
    EXPECT_EQ(machine.write("root/helper-release", ""), release);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(finished); }, 40000))
        << "the helper did not run to its end";
    EXPECT_EQ(readAllBytes(finished), "done\n");
    EXPECT_EQ(seen.size(), before);
}
