// How the schedule helper and the uninstall script hand the launchd job to
// launchctl, against a stand-in launchctl with launchd's race: a job booted
// out stays loaded a while, and a bootstrap meanwhile fails with
// "Bootstrap failed: 5: Input/output error". Also the job itself: its
// program (the product's own, orbel-zevra-scheduled-run) and newsyslog's
// rule for its log.
#include "BoundedRun.h"
#include "MachineChecks.h"
#include "ProductMachine.h"
#include "platform/ShellQuote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kLabel = QStringLiteral("system/com.orbelzevra.collector-full");
const QString kPlist = QStringLiteral("/Library/LaunchDaemons/com.orbelzevra.collector-full.plist");
const QString kProgram =
    QStringLiteral("/Applications/ORBEL ZEVRA.app/Contents/MacOS/orbel-zevra-scheduled-run");
const QString kNewsyslogConf =
    QStringLiteral("/etc/newsyslog.d/com.orbelzevra.collector-full.conf");
const QString kLog = QStringLiteral("/Library/Logs/ORBEL ZEVRA Collector/scheduled.log");
const QByteArray kBootstrapError =
    "failed 3 times, last with exit status 5: Bootstrap failed: 5: Input/output error; "
    "Try re-running the command as root for richer errors.\n";

// A launchd machine whose scripts call the stand-in launchctl, its state in a
// folder beside the root.
struct LaunchdMachine {
    explicit LaunchdMachine(const QString& compat)
        : machine(MachineSetup{QStringLiteral("launchd"), compat}),
          state(machine.machine.path() + QStringLiteral("/launchctl")) {
        QDir().mkpath(state);
    }

    // Runs SCRIPT with the stand-in, its bootout leaving the job loaded for
    // LINGER more prints and its first FAILS bootstraps (of this run) failing.
    ToolRun run(const QString& script, const QStringList& arguments, int linger = 0,
                const QString& fails = QStringLiteral("0")) const {
        QFile::remove(callsFile());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("ORBEL_ZEVRA_LAUNCHCTL"),
                     QStringLiteral(ORBEL_LAUNCHCTL_STANDIN));
        extra.insert(QStringLiteral("LAUNCHCTL_STANDIN_DIR"), state);
        extra.insert(QStringLiteral("LAUNCHCTL_STANDIN_LINGER"), QString::number(linger));
        extra.insert(QStringLiteral("LAUNCHCTL_STANDIN_FAILS"), fails);
        // The scripts wait this long for a job that does not go (30 s when
        // installed); the rows that linger do so for well under it.
        extra.insert(QStringLiteral("ORBEL_ZEVRA_LAUNCHD_WAIT"), QStringLiteral("2"));
        return machine.runScript(script, arguments, extra);
    }

    QString callsFile() const { return state + QStringLiteral("/calls"); }
    QStringList calls() const {
        QStringList lines = QString::fromUtf8(readAllBytes(callsFile())).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
    // The plist the loaded job was bootstrapped from; nothing when none is loaded.
    std::optional<QByteArray> loaded() const {
        const QString file = state + QStringLiteral("/loaded");
        if (!QFileInfo::exists(file))
            return std::nullopt;
        return readAllBytes(file);
    }
    QString plist() const { return machine.underRoot(kPlist); }

    ProductMachine machine;
    QString state;
};

QStringList timeOnly() {
    return {QStringLiteral("--hour"),           QStringLiteral("9"),
            QStringLiteral("--minute"),         QStringLiteral("45"),
            QStringLiteral("--interval-hours"), QStringLiteral("24"),
            QStringLiteral("--time-only")};
}

// The calls of one load: bootout, PRINTS prints until the job is gone,
// enable, then BOOTSTRAPS attempts.
QStringList loadCalls(const QString& plist, int prints, int bootstraps) {
    QStringList calls{QStringLiteral("bootout ") + kLabel};
    for (int i = 0; i < prints; ++i)
        calls << QStringLiteral("print ") + kLabel;
    calls << QStringLiteral("enable ") + kLabel;
    for (int i = 0; i < bootstraps; ++i)
        calls << QStringLiteral("bootstrap system ") + plist;
    return calls;
}

class LaunchdJob : public ::testing::TestWithParam<const char*> {
  protected:
    QString compat() const { return QString::fromLatin1(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(BashCompat, LaunchdJob, ::testing::ValuesIn(kBashCompatLevels),
                         [](const auto& info) {
                             return std::string(*info.param ? info.param : "native");
                         });

// The helper loads the new job only once launchd has let the old one go, and
// retries a failing bootstrap; when it keeps failing, the helper says which
// command failed and how, puts the previous files back and loads the
// previous job again (or, on a fresh machine, leaves none).
TEST_P(LaunchdJob, TheHelperWaitsForTheOldJobAndRetriesTheBootstrap) {
    enum class Next { TimeOnly, FullSetup };
    enum class Loaded { New, Previous, None };
    const struct {
        const char* name;
        bool previous; // a setup was made before, its job loaded
        Next next;
        int linger;
        const char* fails;
        int exitCode;
        QStringList (*calls)(const QString& plist);
        Loaded loaded;
        std::vector<QByteArray> errors; // lines the helper writes, in order
        bool nothingChanged;            // the rollback says all is back
    } cases[] = {
        {"old job gone at once",
         true,
         Next::TimeOnly,
         0,
         "0",
         0,
         [](const QString& p) { return loadCalls(p, 1, 1); },
         Loaded::New,
         {},
         false},
        {"old job lingers",
         true,
         Next::TimeOnly,
         3,
         "0",
         0,
         [](const QString& p) { return loadCalls(p, 4, 1); },
         Loaded::New,
         {},
         false},
        {"bootstrap fails twice",
         true,
         Next::FullSetup,
         0,
         "2",
         0,
         [](const QString& p) { return loadCalls(p, 1, 3); },
         Loaded::New,
         {},
         false},
        {"bootstrap fails 3 times, the previous job loads",
         true,
         Next::FullSetup,
         2,
         "3",
         1,
         // The rollback's bootout finds no job loaded.
         [](const QString& p) { return loadCalls(p, 3, 3) + loadCalls(p, 1, 1); },
         Loaded::Previous,
         {"ERROR: launchctl bootstrap system %PLIST% " + kBootstrapError,
          "ERROR: the scheduler did not take the new schedule.\n"},
         true},
        {"bootstrap always fails",
         true,
         Next::TimeOnly,
         0,
         "all",
         1,
         [](const QString& p) { return loadCalls(p, 1, 3) + loadCalls(p, 1, 3); },
         Loaded::None,
         {"ERROR: launchctl bootstrap system %PLIST% " + kBootstrapError,
          "ERROR: the scheduler did not take the new schedule.\n",
          "ERROR: launchctl bootstrap system %PLIST% " + kBootstrapError,
          "ERROR: could not make the scheduler run the previous schedule again.\n"},
         false},
        {"bootstrap always fails on a fresh machine",
         false,
         Next::FullSetup,
         0,
         "all",
         1,
         [](const QString& p) {
             return loadCalls(p, 1, 3)
                    << QStringLiteral("bootout ") + kLabel << QStringLiteral("print ") + kLabel;
         },
         Loaded::None,
         {"ERROR: launchctl bootstrap system %PLIST% " + kBootstrapError,
          "ERROR: the scheduler did not take the new schedule.\n"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchdMachine m(compat());
        std::optional<QByteArray> previousPlist;
        if (c.previous) {
            const ToolRun first = m.run(m.machine.helperScript(), firstSetup().arguments());
            ASSERT_EQ(first.exitCode, 0) << first.err.constData();
            ASSERT_EQ(m.calls(), loadCalls(m.plist(), 1, 1));
            previousPlist = readAllBytes(m.plist());
            ASSERT_EQ(m.loaded(), previousPlist);
        } else {
            // A System keychain always exists; here it holds another product's item.
            ASSERT_EQ(m.machine
                          .security({QStringLiteral("add-generic-password"), QStringLiteral("-a"),
                                     QStringLiteral("someone"), QStringLiteral("-s"),
                                     QStringLiteral("Another Product"), QStringLiteral("-w"),
                                     QStringLiteral("kept"), m.machine.paths.systemKeychain})
                          .exitCode,
                      0);
        }
        const QMap<QString, QByteArray> before = snapshotOf(m.machine.root());

        const QStringList arguments =
            c.next == Next::TimeOnly ? timeOnly() : secondSetup().arguments();
        const ToolRun run =
            m.run(m.machine.helperScript(), arguments, c.linger, QString::fromLatin1(c.fails));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
        EXPECT_EQ(m.calls(), c.calls(m.plist()));
        EXPECT_FALSE(run.out.contains("Test root in use")) << run.out.constData();

        qsizetype at = 0;
        for (const QByteArray& line : c.errors) {
            const QByteArray expected = QByteArray(line).replace("%PLIST%", m.plist().toUtf8());
            const qsizetype found = run.err.indexOf(expected, at);
            EXPECT_GE(found, at) << expected.constData() << "\nin:\n" << run.err.constData();
            if (found >= 0)
                at = found + expected.size();
        }
        EXPECT_EQ(run.err.contains("Nothing was changed"), c.nothingChanged) << run.err.constData();

        switch (c.loaded) {
        case Loaded::New:
            EXPECT_EQ(m.loaded(), readAllBytes(m.plist()));
            EXPECT_NE(m.loaded(), previousPlist);
            break;
        case Loaded::Previous:
            EXPECT_EQ(m.loaded(), previousPlist);
            break;
        case Loaded::None:
            EXPECT_FALSE(m.loaded().has_value());
            break;
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(snapshotOf(m.machine.root()), before);
            EXPECT_TRUE(temporariesLeft(m.machine).isEmpty())
                << temporariesLeft(m.machine).join(QLatin1Char(' ')).toStdString();
        }
    }
}

// The job names the application's bundle and its program is the product's own
// inside it (so macOS attributes it to the application under Login Items),
// given the launcher; the plist parses.
TEST_P(LaunchdJob, TheJobNamesTheApplicationsBundleAndProgram) {
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "python3 is needed to parse the plist";
    const LaunchdMachine m(compat());
    const ToolRun run = m.run(m.machine.helperScript(), firstSetup().arguments());
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const ToolRun parsed =
        runTool(python, {QStringLiteral("-c"),
                         QStringLiteral("import plistlib, sys\n"
                                        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                        "print(d['Label'])\n"
                                        "print(d['AssociatedBundleIdentifiers'])\n"
                                        "print(d['ProgramArguments'])\n"),
                         m.plist()});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.constData();
    EXPECT_EQ(QString::fromUtf8(parsed.out),
              QStringLiteral("com.orbelzevra.collector-full\n['example.orbel.zevra']\n"
                             "['%1', '%2']\n")
                  .arg(m.machine.underRoot(kProgram), m.machine.paths.scheduledLauncher));
}

// The uninstall script boots the job out and waits until launchd has let it
// go, at most its wait; a job still loaded then is reported, the plist removed.
TEST_P(LaunchdJob, TheUninstallWaitsForTheJobToGo) {
    const LaunchdMachine m(compat());
    ASSERT_EQ(m.run(m.machine.helperScript(), firstSetup().arguments()).exitCode, 0);
    const ToolRun run = m.run(m.machine.uninstallScript(), {}, 3);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(m.calls(), loadCalls(QString(), 4, 0).mid(0, 5));
    EXPECT_TRUE(run.out.contains("Removed the launchd job: " + m.plist().toUtf8()))
        << run.out.constData();
    EXPECT_TRUE(run.out.contains("Removed the rotation rule of the scheduled run's log: " +
                                 m.machine.underRoot(kNewsyslogConf).toUtf8()))
        << run.out.constData();
    EXPECT_FALSE(QFileInfo::exists(m.machine.underRoot(kNewsyslogConf)));
    EXPECT_FALSE(m.loaded().has_value());
}

// The full setup gives newsyslog a rule for launchd's log: one line whose
// pattern matches the log (and no other file beside it), rotated over
// 512 KiB or weekly, four kept compressed, no process signalled. A time-only
// update leaves it as it is.
TEST_P(LaunchdJob, TheFullSetupGivesNewsyslogARuleForTheLog) {
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "python3 is needed to match the rule's pattern";
    const LaunchdMachine m(compat());
    ASSERT_EQ(m.run(m.machine.helperScript(), firstSetup().arguments()).exitCode, 0);
    const QString conf = m.machine.underRoot(kNewsyslogConf);
    EXPECT_EQ(ownerModeOf(conf).mode, 0644);
    const QByteArray text = readAllBytes(conf);

    const QString log = m.machine.underRoot(kLog);
    m.machine.machine.write(log, "a run\n");
    m.machine.machine.write(log + QStringLiteral(".0.gz"), "an older run\n");
    const ToolRun parsed =
        runTool(python, {QStringLiteral("-c"),
                         QStringLiteral("import glob, sys\n"
                                        "rules = [l.split() for l in open(sys.argv[1]) "
                                        "if l.strip() and not l.startswith('#')]\n"
                                        "assert len(rules) == 1, rules\n"
                                        "print('\\n'.join(glob.glob(rules[0][0])))\n"
                                        "print(' '.join(rules[0][1:]))\n"),
                         conf});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.constData() << text.constData();
    EXPECT_EQ(QString::fromUtf8(parsed.out),
              log + QStringLiteral("\nroot:wheel 644 4 512 168 GNZ\n"));

    ASSERT_EQ(m.run(m.machine.helperScript(), timeOnly()).exitCode, 0);
    EXPECT_EQ(readAllBytes(conf), text);
}

// A setup cut short once every file was in place, the newsyslog rule among
// them, is undone by the next run of the helper: the journal names the rule
// too, and every new file goes.
TEST(LaunchdJobRun, AnInterruptedSetupsNewsyslogRuleIsUndone) {
    const LaunchdMachine m{QString()};
    QProcessEnvironment env = m.machine.environment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_STOP_AT"), QStringLiteral("files"));
    const BoundedRun cut =
        runWithin(m.machine.helperScript(), firstSetup().arguments(), env, 30000);
    ASSERT_TRUE(cut.killed) << cut.out.constData() << cut.err.constData();
    ASSERT_TRUE(QFileInfo::exists(m.machine.underRoot(kNewsyslogConf)));

    const ToolRun next = m.machine.applySchedule(timeOnly());
    EXPECT_EQ(next.exitCode, 3) << next.err.constData();
    EXPECT_TRUE(next.out.contains("An interrupted setup was found and undone: 0 previous files put "
                                  "back, 5 new files removed"))
        << next.out.constData();
    EXPECT_FALSE(QFileInfo::exists(m.machine.underRoot(kNewsyslogConf)));
    EXPECT_FALSE(QFileInfo::exists(m.plist()));
    EXPECT_TRUE(temporariesLeft(m.machine).isEmpty())
        << temporariesLeft(m.machine).join(QLatin1Char(' ')).toStdString();
}

// The job's program runs the launcher it is given with /bin/bash in its own
// place (the launcher has the program's process), and says why it cannot.
TEST(ScheduledRunProgram, RunsTheLauncherInItsPlaceOrSaysWhyNot) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString launcher = dir.filePath(QStringLiteral("run scheduled 'collector'"));
    const QString seen = dir.filePath(QStringLiteral("seen"));
    QFile file(launcher);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Not executable: the program runs it with bash, as launchd ran bash.
    file.write("echo \"$$ $# $0 ${BASH_VERSION:+bash}\" >" + shellQuote(seen).toUtf8() +
               "\necho on the log\nexit 5\n");
    file.close();

    QProcess process;
    process.start(QStringLiteral(ORBEL_SCHEDULED_RUN_PROGRAM), {launcher});
    ASSERT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 5);
    EXPECT_EQ(process.readAllStandardOutput(), "on the log\n");
    EXPECT_EQ(readAllBytes(seen), QStringLiteral("%1 0 %2 bash\n").arg(pid).arg(launcher).toUtf8());

    const QString missing = dir.filePath(QStringLiteral("missing"));
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        QByteArray error;
    } cases[] = {
        {"missing launcher",
         {missing},
         127,
         "orbel-zevra-scheduled-run: the launcher " + missing.toUtf8() +
             " is missing; run the full setup of the scheduled ORBEL ZEVRA Collector again.\n"},
        {"a folder",
         {dir.path()},
         126,
         "orbel-zevra-scheduled-run: the launcher " + dir.path().toUtf8() +
             " is not a regular file; run the full setup of the scheduled ORBEL ZEVRA Collector "
             "again.\n"},
        {"relative path",
         {QStringLiteral("run-scheduled-collector")},
         2,
         "usage: orbel-zevra-scheduled-run LAUNCHER (an absolute path)\n"},
        {"no launcher", {}, 2, "usage: orbel-zevra-scheduled-run LAUNCHER (an absolute path)\n"},
        {"two arguments",
         {launcher, launcher},
         2,
         "usage: orbel-zevra-scheduled-run LAUNCHER (an absolute path)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(QStringLiteral(ORBEL_SCHEDULED_RUN_PROGRAM), c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.error);
        EXPECT_TRUE(run.out.isEmpty());
    }
}

// The job as launchd starts it: the plist's program with its arguments, its
// output appended to the plist's log. The built program, at its place in the
// application, runs the launcher the helper wrote, which runs the collector.
TEST(ScheduledRunProgram, TheJobAsLaunchdStartsItRunsTheCollector) {
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "python3 is needed to read the plist";
    const LaunchdMachine m{QString()};
    ASSERT_EQ(m.run(m.machine.helperScript(), firstSetup().arguments()).exitCode, 0);
    QFile::remove(m.machine.underRoot(kProgram));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m.machine.underRoot(kProgram)).path()));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(ORBEL_SCHEDULED_RUN_PROGRAM), m.machine.underRoot(kProgram)));
    m.machine.machine.write(m.machine.paths.collectorBin,
                            "#!/bin/bash\necho \"collector ran with $1\"\nexit 0\n", true);

    // launchd: ProgramArguments run with standard output and error appended
    // to StandardOutPath and StandardErrorPath.
    const ToolRun job =
        runTool(python,
                {QStringLiteral("-c"),
                 QStringLiteral("import os, plistlib, sys\n"
                                "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                "out = os.open(d['StandardOutPath'], os.O_WRONLY | os.O_APPEND | "
                                "os.O_CREAT, 0o644)\n"
                                "err = os.open(d['StandardErrorPath'], os.O_WRONLY | os.O_APPEND | "
                                "os.O_CREAT, 0o644)\n"
                                "os.dup2(out, 1)\n"
                                "os.dup2(err, 2)\n"
                                "args = d['ProgramArguments']\n"
                                "os.execv(args[0], args)\n"),
                 m.plist()},
                QByteArray(), m.machine.environment());
    EXPECT_EQ(job.exitCode, 0) << job.err.constData();
    const QList<QByteArray> log = readAllBytes(m.machine.underRoot(kLog)).split('\n');
    ASSERT_EQ(log.size(), 4) << log.join('\n').constData();
    EXPECT_TRUE(log.at(0).endsWith(" scheduled run started")) << log.at(0).constData();
    EXPECT_EQ(log.at(1), "collector ran with " + m.machine.paths.machineConfigJson.toUtf8());
    EXPECT_TRUE(log.at(2).endsWith(" scheduled run ended: delivered (exit status 0)"))
        << log.at(2).constData();
}

// A job that does not go within the wait is named in the helper's error line.
TEST(LaunchdJobRun, TheHelperSaysWhenTheOldJobDidNotGo) {
    const LaunchdMachine m{QString()};
    ASSERT_EQ(m.run(m.machine.helperScript(), firstSetup().arguments()).exitCode, 0);
    const QMap<QString, QByteArray> before = snapshotOf(m.machine.root());
    const ToolRun run = m.run(m.machine.helperScript(), timeOnly(), 1000, QStringLiteral("all"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(
        "ERROR: launchctl bootstrap system " + m.plist().toUtf8() +
        " failed 3 times, last with exit status 5: Bootstrap failed: 5: Input/output error; Try "
        "re-running the command as root for richer errors; the job "
        "system/com.orbelzevra.collector-full was still loaded 2 s after launchctl bootout.\n"))
        << run.err.constData();
    EXPECT_EQ(snapshotOf(m.machine.root()), before);
}

TEST(LaunchdJobRun, TheUninstallReportsAJobThatDoesNotGo) {
    const LaunchdMachine m{QString()};
    ASSERT_EQ(m.run(m.machine.helperScript(), firstSetup().arguments()).exitCode, 0);
    const ToolRun run = m.run(m.machine.uninstallScript(), {}, 1000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("ERROR: could not remove the launchd job: "
                                 "system/com.orbelzevra.collector-full was still loaded 2 s "
                                 "after launchctl bootout\n"))
        << run.err.constData();
    EXPECT_EQ(m.calls().count(QStringLiteral("print ") + kLabel), 9) << "every 0.25 s for 2 s";
    EXPECT_FALSE(QFileInfo::exists(m.plist()));
}

} // namespace
