// The collector as a child process: arguments, environment, streamed output
// and the outcome on the status line.
#include "RunMachine.h"

#include "exec/StreamedProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTest>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

const char* const passwordVar = "KELDRATH_CLIENT_BIMCLOUD_PASSWORD";
const char* const tokenVar = "ORBEL_ZEVRA_COLLECTOR_TOKEN";

// Sets a variable of the test process for the lifetime of the object.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

  private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// This test process in a process group of its own, as a shell makes one for
// the job it starts, ignoring SIGINT itself; both undone at the end.
class OwnGroupIgnoringInterrupt {
  public:
    OwnGroupIgnoringInterrupt() : group_(getpgrp()) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &previous_);
        if (group_ != getpid())
            setpgid(0, 0);
    }
    ~OwnGroupIgnoringInterrupt() {
        if (group_ != getpid())
            setpgid(0, group_);
        sigaction(SIGINT, &previous_, nullptr);
    }
    bool made() const { return getpgrp() == getpid(); }

  private:
    pid_t group_;
    struct sigaction previous_ {};
};

} // namespace

class CollectorProcess : public RunMachineFixture {
  protected:
    QString configPath() const { return paths().userConfigJson; }
    QString arrowLine() const { return "→ " + paths().collectorBin + " " + configPath() + "\n"; }
    // Starts the collector from a background thread, as the keychain step does.
    void runFromBackground(const QString& bin, const QString& password,
                           const std::optional<QString>& token) {
        SetupWindowController& c = started();
        noteSecret(password);
        if (token)
            noteSecret(*token);
        std::thread([&c, bin, this, password, token] {
            c.runCollector(bin, configPath(), password, token);
        }).join();
        waitForRunEnd();
        expectNoSecretInLogs();
    }
};

TEST_F(CollectorProcess, SaasConfigurationOpensTheBrowserLoginWithTheDebugFolder) {
    machine.write(configPath(), saasConfig());
    installCollector("echo audited\nexit 0\n");
    runFromBackground(paths().collectorBin, "-", QString("tok-A1"));

    const QString debugDir = paths().saasDebugDir;
    EXPECT_EQ(collectorArguments(),
              (QStringList{configPath(), "--with-head", "--debug-dir", debugDir}));
    EXPECT_TRUE(QFileInfo(debugDir).isDir());
    EXPECT_EQ(collectorVariable("ORBEL_ZEVRA_SAAS_MANUAL_LOGIN"), QByteArray("1"));
    EXPECT_EQ(collectorVariable("ORBEL_ZEVRA_PREFER_SYSTEM_BROWSER"), QByteArray("1"));
    expectCollectorSecret(passwordVar, "-");
    expectCollectorSecret(tokenVar, "tok-A1");
    EXPECT_EQ(statuses, (QStringList{"Running…", "Done."}));
    EXPECT_EQ(
        maskedOutputs(),
        (QStringList{arrowLine(),
                     "BIMcloud SaaS source detected; opening browser for Graphisoft ID login.\n",
                     "SaaS API discovery debug will be written to " + debugDir + "\n", "audited\n",
                     "BIMcloud SaaS authorization cached for scheduled runs when the session "
                     "remains valid.\n"}));
}

TEST_F(CollectorProcess, LocalConfigurationGetsThePathAloneAndOnlyTheSecretVariables) {
    machine.write(configPath(), localConfig());
    installCollector();
    runFromBackground(paths().collectorBin, "pw 'with' $pace", QString("tok-B2"));

    EXPECT_EQ(collectorArguments(), QStringList{configPath()});
    expectCollectorSecret(passwordVar, "pw 'with' $pace");
    expectCollectorSecret(tokenVar, "tok-B2");
    EXPECT_EQ(collectorVariable("ORBEL_ZEVRA_SAAS_MANUAL_LOGIN"), std::nullopt);
    EXPECT_EQ(collectorVariable("ORBEL_ZEVRA_PREFER_SYSTEM_BROWSER"), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(paths().saasDebugDir));
    // Exit 0 without output: "Done." and nothing after the command line.
    EXPECT_EQ(statuses, (QStringList{"Running…", "Done."}));
    EXPECT_EQ(maskedOutputs(), QStringList{arrowLine()});
}

TEST_F(CollectorProcess, InheritedSecretVariablesAreReplacedNeverPassedThrough) {
    const ScopedVariable password(passwordVar, "inherited-password");
    const ScopedVariable token(tokenVar, "inherited-token");
    noteSecret("inherited-password");
    noteSecret("inherited-token");
    machine.write(configPath(), localConfig());
    installCollector();

    runFromBackground(paths().collectorBin, "given-password", QString("given-token"));
    expectCollectorSecret(passwordVar, "given-password");
    expectCollectorSecret(tokenVar, "given-token");

    // Without a token the inherited one does not reach the collector either.
    QDir(collectorRecord()).removeRecursively();
    runFromBackground(paths().collectorBin, "given-password", std::nullopt);
    expectCollectorSecret(passwordVar, "given-password");
    EXPECT_FALSE(collectorVariable(tokenVar).has_value());
}

TEST_F(CollectorProcess, OutcomeAndOutputTable) {
    const struct {
        const char* name;
        QByteArray tail;
        QString status;
        QString logAfterCommandLine; // everything logged after the "→ " line
    } cases[] = {
        {"exit 3", "echo working\nexit 3\n", "Failed.", "working\nExit code: 3\n"},
        {"silent success", "exit 0\n", "Done.", ""},
        {"no trailing newline", "printf 'partial line'\nexit 0\n", "Done.", "partial line"},
        {"standard error", "echo problem >&2\nexit 1\n", "Failed.", "problem\nExit code: 1\n"},
        {"output larger than a pipe holds", "head -c 300000 /dev/zero | tr '\\0' x\nexit 0\n",
         "Done.", QString(300000, 'x')},
        {"character split across writes",
         "printf '\\xc3'\nsleep 0.2\nprintf '\\xa9t\\xe9'\nexit 0\n", "Done.",
         QString::fromUtf8("\xc3\xa9t\xef\xbf\xbd")},
        // Two-byte characters after one odd byte: reads of any even size split them.
        {"characters split between the reads of a large output",
         "s=é; for i in $(seq 17); do s=$s$s; done; printf 'a%s\\n' \"$s\"\nexit 0\n", "Done.",
         "a" + QString("é").repeated(1 << 17) + "\n"},
        {"bytes that are not UTF-8 after a large output",
         "head -c 200000 /dev/zero | tr '\\0' x\nprintf '\\xff\\n'\nexit 0\n", "Done.",
         QString(200000, 'x') + QChar(0xFFFD) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.write(configPath(), localConfig());
        installCollector(c.tail);
        runFromBackground(paths().collectorBin, "pw", QString("tok"));
        EXPECT_EQ(statuses, (QStringList{"Running…", c.status}));
        const QString log = outputs.join(QString());
        EXPECT_TRUE(log.startsWith(arrowLine()));
        EXPECT_EQ(log.mid(arrowLine().size()), c.logAfterCommandLine);
        EXPECT_TRUE(readAllBytes(paths().setupLog).endsWith(c.logAfterCommandLine.toUtf8()));
        EXPECT_EQ(controller().runningProcess(), nullptr);
    }
}

TEST_F(CollectorProcess, ExecutableThatCannotBeLaunchedFailsAndLeavesNoRunningProcess) {
    machine.write(configPath(), localConfig());
    const struct {
        const char* name;
        QString bin;
    } cases[] = {
        {"missing", machine.root() + "/nowhere/collector"},
        {"not executable", machine.write("root/plain-file", "#!/bin/bash\nexit 0\n")},
        {"a folder", machine.root()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runFromBackground(c.bin, "pw", QString("tok"));
        EXPECT_EQ(statuses, (QStringList{"Running…", "Failed."}));
        ASSERT_EQ(outputs.size(), 2);
        EXPECT_EQ(outputs.at(0), "→ " + c.bin + " " + configPath() + "\n");
        // The line names the program and gives the system's description.
        EXPECT_TRUE(outputs.at(1).startsWith("ERROR: " + c.bin + ": "))
            << outputs.at(1).toStdString();
        EXPECT_TRUE(outputs.at(1).endsWith("\n"));
        EXPECT_GT(outputs.at(1).size(), QString("ERROR: " + c.bin + ": \n").size());
        EXPECT_EQ(controller().runningProcess(), nullptr);
    }
}

TEST_F(CollectorProcess, UnreadableConfigurationRunsWithoutSaasMode) {
    // No configuration file at all: the collector gets the path and reports itself.
    installCollector("echo 'no configuration' >&2\nexit 2\n");
    runFromBackground(paths().collectorBin, "-", QString("tok"));
    EXPECT_EQ(collectorArguments(), QStringList{configPath()});
    EXPECT_EQ(maskedOutputs(), (QStringList{arrowLine(), "no configuration\n", "Exit code: 2\n"}));
}

TEST_F(CollectorProcess, DebugFolderThatCannotBeCreatedIsStillNamed) {
    machine.write(configPath(), saasConfig());
    machine.write(paths().saasDebugDir, "a file where the folder belongs");
    installCollector();
    runFromBackground(paths().collectorBin, "-", QString("tok"));
    EXPECT_EQ(collectorArguments(),
              (QStringList{configPath(), "--with-head", "--debug-dir", paths().saasDebugDir}));
    EXPECT_TRUE(outputs.contains("SaaS API discovery debug will be written to " +
                                 paths().saasDebugDir + "\n"));
    EXPECT_EQ(statuses.last(), "Done.");
}

// Quitting neither kills the collector nor waits for it; nothing reaches the
// gone controller, and the collector may keep printing without meeting a
// closed pipe.
TEST_F(CollectorProcess, ControllerGoneWhileTheCollectorRunsLetsItFinishAndReportsNothing) {
    machine.write(configPath(), localConfig());
    const QString finished = machine.path() + "/collector-finished";
    installCollector("for i in $(seq 40); do echo tick; sleep 0.02; done\ntouch '" +
                     finished.toUtf8() + "'\n");
    QStringList seen;
    QPointer<StreamedProcess> collector;
    {
        SetupWindowController gone(setup());
        QObject::connect(&gone, &SetupWindowController::outputAppended,
                         [&seen](const QString& s) { seen << s; });
        gone.runCollector(paths().collectorBin, configPath(), "pw", QString("tok"));
        collector = gone.runningProcess();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.contains("tick\n"); }, 20000));
    }
    const qsizetype before = seen.size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(finished); }, 20000))
        << "the collector did not run to its end";
    // The process object goes once the collector has exited and its output
    // was read to the end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return collector.isNull(); }, 20000))
        << "the collector's output was not read to its end";
    EXPECT_EQ(seen.size(), before);
}

// A descendant that writes after the collector itself has exited still
// reaches the log and the setup log; the end is reported when the collector
// exits, without waiting for the descendant.
TEST_F(CollectorProcess, OutputOfADescendantAfterTheCollectorExitedIsNotLost) {
    machine.write(configPath(), localConfig());
    const QString release = machine.path() + "/release-descendant";
    installCollector("( while [ ! -e '" + release.toUtf8() +
                     "' ]; do sleep 0.02; done; echo late out; echo late err >&2 ) &\n"
                     "echo early\nexit 4\n");
    runFromBackground(paths().collectorBin, "pw", QString("tok"));
    EXPECT_EQ(statuses, (QStringList{"Running…", "Failed."}));
    EXPECT_EQ(outputs.join(QString()), arrowLine() + "early\nExit code: 4\n");

    machine.write(release, "");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString log = outputs.join(QString());
            return log.contains("late out\n") && log.contains("late err\n");
        },
        20000))
        << outputs.join(QString()).toStdString();
    const QByteArray setupLog = readAllBytes(paths().setupLog);
    EXPECT_TRUE(setupLog.contains("late out\n"));
    EXPECT_TRUE(setupLog.contains("late err\n"));
}

// Ctrl+C in the terminal that started the application goes to the terminal's
// foreground process group, the application's: the collector, in a session of
// its own, runs on to its end, which is reported as usual.
TEST_F(CollectorProcess, CtrlCInTheStartingTerminalDoesNotReachTheCollector) {
    machine.write(configPath(), localConfig());
    const QString running = machine.path() + "/collector-running";
    const QString finished = machine.path() + "/collector-finished";
    installCollector("touch '" + running.toUtf8() + "'\nsleep 1\necho survived\ntouch '" +
                     finished.toUtf8() + "'\n");
    SetupWindowController& c = started();
    OwnGroupIgnoringInterrupt group;
    ASSERT_TRUE(group.made());
    c.runCollector(paths().collectorBin, configPath(), "pw", QString("tok"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(running); }, 20000));
    ASSERT_EQ(kill(0, SIGINT), 0); // what the terminal does on Ctrl+C
    waitForRunEnd();
    EXPECT_TRUE(QFileInfo::exists(finished)) << "the collector was interrupted";
    EXPECT_EQ(statuses, (QStringList{"Running…", "Done."}));
    EXPECT_EQ(maskedOutputs(), (QStringList{arrowLine(), "survived\n"}));
}
