/*
 * Checks the schedule helper and uninstall bash scripts end to end inside a throwaway machine
 * root, at each bash compatibility level in kBashCompatLevels. Each test builds a ProductMachine
 * and runs the helper through applySchedule or runScript. Test-hook variables point the helper at
 * wrapper tools, a scheduler state or shorter time limits. The test then inspects what landed
 * under the root: the configuration pair, the launcher, the systemd, cron or launchd files and the
 * System keychain items. snapshot maps every entry below the root to its bytes, so a run that must
 * change nothing is checked by comparing snapshots taken before and after.
 */
#include "BoundedRun.h"
#include "MachineChecks.h"
#include "ProductMachine.h"
#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "exec/AppleScriptQuote.h"
#include "platform/ShellQuote.h"
#include "sources/SourceListText.h"
#include "support/ProcessScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Keychain service names the password and the collector token are stored under; the keychain
// checks below pair one with an account made of the upper-case client code, an @ and a fixed
// suffix.
const QString kBimcloudService = QStringLiteral("ORBEL ZEVRA Collector");
const QString kIngestService = QStringLiteral("ORBEL ZEVRA Ingest");
// Absolute paths as they stand on a real machine: tests reach their copies inside the test root
// through machine.underRoot, and mid(1) turns one into the root-relative key that snapshot uses.
const QString kTimer = QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.timer");
const QString kService = QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.service");
const QString kPlist = QStringLiteral("/Library/LaunchDaemons/com.orbelzevra.collector-full.plist");
const QString kCronFile = QStringLiteral("/etc/cron.d/orbel-zevra-collector-full");
// The cron entry appends the launcher's output here; the odd-path test reads it back to find the
// run's start line, the collector's output and the end line.
const QString kCronLog = QStringLiteral("/var/log/orbel-zevra-collector-full.log");

// Two sources that must round-trip through sourceListBase64 and loadMonitoredSources unchanged;
// the first name holds double quotes and a backslash, so any layer that drops or doubles an escape
// shows up as a mismatch.
QList<MonitoredSource> exampleSources() {
    return {
        {QStringLiteral("bimcloud_local"), QStringLiteral("HQ \"north\" \\ wing"),
         QStringLiteral("http://bimcloud.example.com"), QStringLiteral("28000")},
        {QStringLiteral("bimcloud_saas"), QStringLiteral("-"),
         QStringLiteral("https://acme.bimcloud.com"), QStringLiteral("-")},
    };
}

// Only the Base64 source list is set here; every other value, secrets included, is whatever
// HelperOptions holds by default, so a test needing other values edits the copy it gets.
HelperOptions exampleOptions() {
    HelperOptions options;
    options.sourcesBase64 = sourceListBase64(exampleSources());
    return options;
}

// Defaults give 08:15 with an interval of 24, which the timer writes as one time a day (compare
// the 07:30 / 24 row of the time-only table).
QStringList timeOnlyArguments(const QString& hour = QStringLiteral("8"),
                              const QString& minute = QStringLiteral("15"),
                              const QString& interval = QStringLiteral("24")) {
    return {QStringLiteral("--hour"),           hour,     QStringLiteral("--minute"),   minute,
            QStringLiteral("--interval-hours"), interval, QStringLiteral("--time-only")};
}

// Splits on line feeds only, so a file ending in a newline yields a final empty entry; callers
// match whole lines with contains rather than by position.
QStringList linesOf(const QString& path) {
    return QString::fromUtf8(readAllBytes(path)).split(QLatin1Char('\n'));
}

// Every file below the root with its bytes (a symbolic link by its target).
QMap<QString, QByteArray> snapshot(const ProductMachine& machine) {
    QMap<QString, QByteArray> files;
    for (const QString& entry : machine.entries()) {
        const QFileInfo info(machine.root() + QLatin1Char('/') + entry);
        // Links are tested first because isFile follows a link; recording the target text lets a
        // lock link naming a process id count as a change. Folders map to a fixed word, so a file
        // replaced by a folder, as in the timer fault, also differs.
        if (info.isSymLink())
            files.insert(entry, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isFile())
            files.insert(entry, readAllBytes(info.filePath()));
        else
            files.insert(entry, "folder");
    }
    return files;
}

// Each whole secret is searched for, and the fixed fragments "pa'ss" and "tok'en" also catch part
// of a secret echoed back, such as a refused password cut at its line feed. The text is printed on
// failure to show where the secret appeared.
void expectNoSecretIn(const QByteArray& text, const HelperOptions& options) {
    EXPECT_FALSE(text.contains(options.password.toUtf8())) << text.constData();
    EXPECT_FALSE(text.contains("pa'ss")) << text.constData();
    EXPECT_FALSE(text.contains(options.token.toUtf8())) << text.constData();
    EXPECT_FALSE(text.contains("tok'en")) << text.constData();
}

// Both streams of a run are checked; callers pass every option set that was in play, so a restore
// that echoed the previous setup's secrets is caught as well.
void expectNoSecretIn(const ToolRun& run, const HelperOptions& options) {
    expectNoSecretIn(run.out, options);
    expectNoSecretIn(run.err, options);
}

// A stand-in for a tool: runs SCRIPT_BODY (bash) first, then the real tool
// with the same arguments and standard input.
QString wrapperTool(const ProductMachine& machine, const QString& name, const QByteArray& body,
                    const QString& realTool) {
    // The script is written under tools/ and marked executable, and its path goes into an
    // ORBEL_ZEVRA_* override. The real tool's path is shell-quoted so it stays one word. A body
    // that reads standard input must feed the real tool and exit itself, as the bodies below do,
    // since the final exec would find its input drained.
    return machine.machine.write(
        QStringLiteral("tools/") + name,
        "#!/bin/bash\n" + body + "\nexec " + shellQuote(realTool).toUtf8() + " \"$@\"\n", true);
}

// Runs of the scripts at each bash compatibility level.
class ScheduleHelper : public ::testing::TestWithParam<const char*> {
  protected:
    // An empty parameter means bash's own level; the suite's name function shows it as native.
    QString compat() const { return QString::fromLatin1(GetParam()); }
    // systemd unless a test names another scheduler; the machine runs the scripts at this test's
    // compatibility level.
    MachineSetup setup(const QString& scheduler = QStringLiteral("systemd")) const {
        return MachineSetup{scheduler, compat()};
    }
};

// Every TEST_P of ScheduleHelper runs once per entry of kBashCompatLevels; an empty entry is not a
// valid test name, so the lambda names it native.
INSTANTIATE_TEST_SUITE_P(BashCompat, ScheduleHelper, ::testing::ValuesIn(kBashCompatLevels),
                         [](const auto& info) {
                             return std::string(*info.param ? info.param : "native");
                         });

TEST_P(ScheduleHelper, FullSetupWritesConfigurationKeychainAndTimer) {
    ProductMachine machine(setup());
    HelperOptions options = exampleOptions();
    options.hour = QStringLiteral("8");
    options.minute = QStringLiteral("05");
    options.interval = QStringLiteral("3");
    const ToolRun run = machine.applySchedule(options.arguments());
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // Success must leave stderr empty, so a warning from any step fails the test.
    EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
    EXPECT_TRUE(run.out.contains("Stored the BIMcloud password in the System keychain"));
    EXPECT_TRUE(run.out.contains("Schedule installed: systemd timer"));
    expectNoSecretIn(run, options);

    // What the application reads back.
    const Paths& paths = machine.paths;
    // Read back with the application's own loaders, so the check covers the file format as well as
    // the values.
    EXPECT_EQ(loadMonitoredSources(paths.machineConfigJson), exampleSources());
    EXPECT_TRUE(configContainsHttpsIngest(paths.machineConfigJson));
    EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("CLIENT_CODE")),
              QStringLiteral("ACME"));
    EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("BIMCLOUD_USER")), options.user);
    // Both accounts are the client code ACME of the default options followed by a fixed suffix,
    // one per keychain service.
    const QString bimcloudAccount = QStringLiteral("ACME@orbel-zevra-bimcloud-sources");
    const QString collectorAccount = QStringLiteral("ACME@orbel-zevra-ingest");
    EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("BIMCLOUD_KEYCHAIN_ACCOUNT")),
              bimcloudAccount);
    EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("COLLECTOR_KEYCHAIN_ACCOUNT")),
              collectorAccount);
    // The application reads them as the signed-in user.
    for (const QString& file : {paths.machineConfigJson, paths.machineSettingsEnv})
        EXPECT_TRUE(QFileInfo(file).permissions() & QFileDevice::ReadOther) << file.toStdString();

    EXPECT_EQ(machine.systemSecret(bimcloudAccount, kBimcloudService), options.password.toUtf8());
    EXPECT_EQ(machine.systemSecret(collectorAccount, kIngestService), options.token.toUtf8());
    // Masking the group and other read and write bits must leave no permission: the keychain is
    // owner-only, while the two configuration files above must be readable by others.
    EXPECT_EQ(QFileInfo(paths.systemKeychain).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                   QFileDevice::WriteOther),
              QFileDevice::Permissions());

    const QString timer = machine.underRoot(kTimer);
    const QString service = machine.underRoot(kService);
    // Hour 8, minute 05, interval 3: the timer lists every hour that leaves 8's remainder modulo
    // 3, that is 2, so 02, 05 and so on up to 23, each at minute 05.
    EXPECT_TRUE(
        linesOf(timer).contains(QStringLiteral("OnCalendar=*-*-* 02,05,08,11,14,17,20,23:05:00")));
    EXPECT_TRUE(linesOf(timer).contains(QStringLiteral("Unit=orbel-zevra-collector-full.service")));
    // The service starts the shared launcher through /bin/bash with its path in double quotes; the
    // odd-path test checks the same line with special characters in the path.
    EXPECT_TRUE(linesOf(service).contains(QStringLiteral("ExecStart=/bin/bash \"") +
                                          machine.paths.scheduledLauncher + QLatin1Char('"')));
    EXPECT_TRUE(linesOf(service).contains(QStringLiteral("TimeoutStartSec=30min")));
    // Without the test hooks, the launcher's own limit is the unit's: 30 minutes, then 1 more.
    const QByteArray launcher = readAllBytes(machine.paths.scheduledLauncher);
    EXPECT_TRUE(launcher.contains("has run for 30 minutes, its time limit"))
        << launcher.constData();
    EXPECT_TRUE(launcher.contains("did not end within 1 minute of SIGTERM"))
        << launcher.constData();

    // Only the keychain holds the secrets; no staging file, copy or lock is left.
    for (const QString& entry : machine.entries()) {
        // An entry with the dotted product prefix or a .lock suffix would be a staging copy or the
        // lock that outlived the run.
        EXPECT_FALSE(entry.contains(QLatin1String(".orbel-zevra"))) << entry.toStdString();
        EXPECT_FALSE(entry.endsWith(QLatin1String(".lock"))) << entry.toStdString();
        // The keychain file holds the secrets on purpose, so only every other file is searched for
        // the fragments.
        if (entry.endsWith(QLatin1String("System.keychain")))
            continue;
        const QByteArray bytes = readAllBytes(machine.root() + QLatin1Char('/') + entry);
        EXPECT_FALSE(bytes.contains("pa'ss")) << entry.toStdString();
        EXPECT_FALSE(bytes.contains("tok'en")) << entry.toStdString();
    }

    // systemd-analyze is optional: where it is installed it verifies both unit files; elsewhere
    // the line checks above carry the test.
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (!analyze.isEmpty()) {
        const ToolRun verify = runTool(analyze, {QStringLiteral("verify"), timer, service});
        EXPECT_EQ(verify.exitCode, 0) << verify.err.constData();
    }
}

// The launcher the schedule runs hands the collector its configuration and
// both secrets, read from the System keychain exactly as stored: the helper's
// read-back check and the launcher read the tool's password line, so a secret
// the tool prints as hex with -w (é) or one made of hex digits comes through
// as it is. (A tab is refused before anything is stored.)
TEST_P(ScheduleHelper, LauncherRunsTheCollectorWithTheStoredSecrets) {
    // Quotes and a backslash test the tool's quoting, a space tests word splitting; é makes the
    // tool print the secret in hex while cafe is hex text itself, so a reader must tell the two
    // forms apart.
    const QString secrets[] = {
        QStringLiteral("plain"),     QStringLiteral("a\"q\"b"),   QStringLiteral("back\\slash"),
        QStringLiteral("two words"), QStringLiteral("caf\u00e9"), QStringLiteral("cafe"),
    };
    for (const QString& secret : secrets) {
        SCOPED_TRACE(secret.toStdString());
        // A fresh machine per secret, so no item from an earlier secret can answer the read-back.
        ProductMachine machine(setup());
        HelperOptions options = exampleOptions();
        options.password = secret;
        // Derived from the secret so both stores meet the same characters yet the two values stay
        // distinct.
        options.token = secret + QStringLiteral("-token");
        const ToolRun setupRun = machine.applySchedule(options.arguments());
        ASSERT_EQ(setupRun.exitCode, 0) << setupRun.err.constData();
        EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-bimcloud-sources"),
                                       kBimcloudService),
                  secret.toUtf8());
        const QString seen = machine.machine.path() + QStringLiteral("/seen");
        // The collector becomes a script that writes its arguments and both secret variables with
        // printf '%s', which adds and escapes nothing, then exits 4 so the launcher's passing on
        // of the exit status is visible.
        machine.machine.write(machine.paths.collectorBin,
                              "#!/bin/bash\n"
                              "printf '%s' \"$*\" > " +
                                  shellQuote(seen + "-args").toUtf8() +
                                  "\n"
                                  "printf '%s' \"$KELDRATH_CLIENT_BIMCLOUD_PASSWORD\" > " +
                                  shellQuote(seen + "-password").toUtf8() +
                                  "\n"
                                  "printf '%s' \"$ORBEL_ZEVRA_COLLECTOR_TOKEN\" > " +
                                  shellQuote(seen + "-token").toUtf8() +
                                  "\n"
                                  "exit 4\n",
                              true);
        const QString launcher = machine.paths.scheduledLauncher;

        // Started directly with the machine's environment, as a scheduler would start it.
        ToolRun run =
            runTool(QStringLiteral("/bin/bash"), {launcher}, QByteArray(), machine.environment());
        EXPECT_EQ(run.exitCode, 4) << run.err.constData();
        // The configuration, and the file for the run's record beside the record.
        const QByteArray args = readAllBytes(seen + "-args");
        // The arguments start with the configuration path, then --run-record and a name starting
        // .last-run. in the folder of lastRunRecord; only that prefix is fixed, so the rest of the
        // name may vary.
        EXPECT_TRUE(args.startsWith(machine.paths.machineConfigJson.toUtf8() + " --run-record " +
                                    QFileInfo(machine.paths.lastRunRecord).path().toUtf8() +
                                    "/.last-run."))
            << args.constData();
        EXPECT_EQ(readAllBytes(seen + "-password"), options.password.toUtf8());
        EXPECT_EQ(readAllBytes(seen + "-token"), options.token.toUtf8());
        // The missing-token follow-up needs one secret only.
        if (secret != secrets[0])
            continue;

        // Without its token the collector is not started.
        QFile::remove(seen + "-args");
        // Removes the token item from the System keychain through the keychain tool, leaving the
        // password item, so the next launch finds one secret of two.
        ASSERT_EQ(machine
                      .security({QStringLiteral("delete-generic-password"), QStringLiteral("-a"),
                                 QStringLiteral("ACME@orbel-zevra-ingest"), QStringLiteral("-s"),
                                 kIngestService, machine.paths.systemKeychain})
                      .exitCode,
                  0);
        run = runTool(QStringLiteral("/bin/bash"), {launcher}, QByteArray(), machine.environment());
        // Exit 78 and a message naming the token; the absent args file shows the collector never
        // started.
        EXPECT_EQ(run.exitCode, 78);
        EXPECT_TRUE(run.err.contains("collector token")) << run.err.constData();
        EXPECT_FALSE(QFileInfo::exists(seen + "-args"));
    }
}

// The launcher runs the collector under a watchdog: SIGTERM once it has run
// its time limit, SIGKILL a grace period later; the collector's exit status is
// the launcher's, and once the launcher has ended nothing of its run is left
// (the watchdog's sleep neither). A launcher told to stop passes the signal
// on. The watchdog holds no secret: only the collector's environment does. The
// same launcher serves every scheduler.
TEST_P(ScheduleHelper, LauncherStopsACollectorThatOverrunsItsTimeLimit) {
    const struct {
        const char* scheduler;
        const char* name;
        const char* limit; // seconds, test hooks of the helper
        const char* grace;
        // The collector's part after it has written its process id; it forks
        // nothing, so the token is in no process but its own.
        QByteArray collector;
        // The collector's own status, or 128 plus the signal that ended it: 143 for SIGTERM, 137
        // for SIGKILL.
        int exitCode;
        QByteArray err;
        // Lower bound on wall time: 0 when no limit is hit, the 1 s limit when SIGTERM ends the
        // collector, limit plus the 1 s grace, 2 s, when SIGKILL is needed; the upper bound allows
        // 10 s more.
        double atLeastSeconds;
        // What the record and the run's last line say of it (the collector
        // here writes no record of its own).
        const char* meaning;
    } cases[] = {
        {"cron", "ends by itself", "30", "30", "echo audited\nexit 5\n", 5, "", 0, "token_refused"},
        // Ends by SIGTERM, as the collector does once it has spooled its audit.
        {"launchd", "ends on SIGTERM", "1", "30", "exec sleep 1000\n", 128 + SIGTERM,
         "ERROR: the collector has run for 1 s, its time limit: stopping it (SIGTERM).\n", 1,
         "stopped_time_limit"},
        {"cron", "launcher stopped", "30", "30", "kill -TERM $PPID\nexec sleep 1000\n",
         128 + SIGTERM, "", 0, "killed"},
        {"systemd", "ignores SIGTERM", "1", "1", "trap '' TERM\nexec sleep 1000\n", 128 + SIGKILL,
         "ERROR: the collector has run for 1 s, its time limit: stopping it (SIGTERM).\n"
         "ERROR: the collector did not end within 1 s of SIGTERM: killed it (SIGKILL).\n",
         2, "stopped_time_limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(setup(QLatin1String(c.scheduler)));
        const HelperOptions options = exampleOptions();
        // These hooks go to the helper, not to the launch, so the 1 s or 30 s limit and grace are
        // fixed into the launcher when it is written.
        QProcessEnvironment hooks;
        hooks.insert(QStringLiteral("ORBEL_ZEVRA_RUN_LIMIT"), QLatin1String(c.limit));
        hooks.insert(QStringLiteral("ORBEL_ZEVRA_KILL_GRACE"), QLatin1String(c.grace));
        const ToolRun setupRun =
            machine.runScript(machine.helperScript(), options.arguments(), hooks);
        ASSERT_EQ(setupRun.exitCode, 0) << setupRun.err.constData();
        const QString pidFile = machine.machine.path() + QStringLiteral("/collector-pid");
        // The collector records its own process id first, so the token check can tell it apart
        // from the launcher and the watchdog.
        machine.machine.write(
            machine.paths.collectorBin,
            "#!/bin/bash\necho $$ > " + shellQuote(pidFile).toUtf8() + "\n" + c.collector, true);

        // Every process of the run carries the mark in its environment.
        const QString runName = machine.machine.path();
        // Environments are NUL-separated, so the trailing NUL makes the match exact: a run named
        // /tmp/a does not match a process whose mark is /tmp/ab.
        const QByteArray mark = "ORBEL_LAUNCHER_RUN=" + runName.toUtf8() + '\0';
        QProcessEnvironment env = machine.environment();
        // Every process the launcher starts inherits the mark, which is how the reader and the
        // leftover sweep find them.
        env.insert(QStringLiteral("ORBEL_LAUNCHER_RUN"), runName);
        const QByteArray token = options.token.toUtf8();
        std::atomic<bool> stop{false};
        std::mutex holdersLock;
        QSet<QByteArray> tokenHolders;
        // Samples every process every 5 ms during the run and records each marked one that holds
        // the token; holdersLock guards the set the thread fills.
        std::thread reader([&] {
            while (!stop) {
                for (const ProcessText& process : scanProcesses()) {
                    if (process.environment.contains(mark) && process.environment.contains(token)) {
                        const std::lock_guard<std::mutex> lock(holdersLock);
                        tokenHolders.insert(QByteArray::fromStdString(process.pid));
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QElapsedTimer clock;
        clock.start();
        // runWithin allows the launcher 20 s; run.hung reports that it did not end in that time.
        const BoundedRun run = runWithin(machine.paths.scheduledLauncher, {}, env, 20000);
        const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
        // The reader stops only after the launcher has ended, so it watched the whole run.
        stop = true;
        reader.join();

        ASSERT_FALSE(run.hung) << "the launcher did not end";
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
        EXPECT_EQ(run.err, c.err);
        EXPECT_GE(seconds, c.atLeastSeconds);
        EXPECT_LT(seconds, c.atLeastSeconds + 10);
        // A marked process still running outlived the launcher, the watchdog's sleep for example;
        // it fails the test and is killed so the next case starts clean.
        for (const ProcessText& process : scanProcesses()) {
            if (process.environment.contains(mark)) {
                ADD_FAILURE() << "left running: " << process.commandLine.constData();
                ::kill(static_cast<pid_t>(std::stol(process.pid)), SIGKILL);
            }
        }
        const QByteArray collectorPid = readAllBytes(pidFile).trimmed();
        EXPECT_FALSE(collectorPid.isEmpty());
        // Every sighting of the token must be the collector's process; a sighting in the launcher
        // or the watchdog fails here.
        for (const QByteArray& holder : std::as_const(tokenHolders))
            EXPECT_EQ(holder, collectorPid) << "another process of the run holds the token";
        // The record's exit_status must equal the launcher's exit status, and its meaning is the
        // same word the last line of stdout reports.
        const QJsonObject record =
            QJsonDocument::fromJson(readAllBytes(machine.paths.lastRunRecord)).object();
        EXPECT_EQ(record.value(QStringLiteral("exit_status")), QJsonValue(c.exitCode));
        EXPECT_EQ(record.value(QStringLiteral("meaning")).toString(), QLatin1String(c.meaning));
        EXPECT_TRUE(run.out.trimmed().endsWith(" scheduled run ended: " + QByteArray(c.meaning) +
                                               " (exit status " + QByteArray::number(c.exitCode) +
                                               ")"))
            << run.out.constData();
    }
}

// The way the application runs the helper: its argument text of shellQuote
// words inside the repair script, inside an AppleScript literal, through the
// AppleScript runner's test double. The helper is missing, so the script puts
// it back from the template first; every value arrives exactly.
TEST(ScheduleHelperRun, RunsThroughTheApplicationsPrivilegedCommand) {
    // No scheduler or level is named, so the machine's default setup is used.
    ProductMachine machine;
    const Paths& paths = machine.paths;
    const QByteArray helper = readAllBytes(machine.helperScript());
    // The template gets the helper's bytes while the helper path stays absent, only its folder
    // made, so the repair script must copy the template into place before running it.
    machine.machine.write(paths.helperTemplate, helper);
    QDir().mkpath(QFileInfo(paths.scheduleHelper).path());
    const HelperOptions options = exampleOptions();
    QStringList words;
    // Each argument becomes one shell-quoted word; scheduleApplyScript embeds the joined words and
    // administratorStatement wraps the script in an AppleScript literal, so every value crosses
    // two quoting layers.
    for (const QString& argument : options.arguments())
        words << shellQuote(argument);
    const QString command = scheduleApplyScript(paths.scheduleHelper, paths.helperTemplate,
                                                words.join(QLatin1Char(' ')));
    QProcessEnvironment env = machine.environment();
    const QString log = machine.machine.path() + QStringLiteral("/privileged.log");
    // The runner named by ORBEL_OSASCRIPT_DOUBLE logs each command it gets to this file, so the
    // exact text that reached it can be compared.
    env.insert(QStringLiteral("ORBEL_ZEVRA_PRIVILEGED_LOG"), log);

    const ToolRun run =
        runTool(QStringLiteral(ORBEL_OSASCRIPT_DOUBLE),
                {QStringLiteral("-e"), administratorStatement(command)}, QByteArray(), env);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    expectNoSecretIn(run, options);
    EXPECT_EQ(readAllBytes(paths.scheduleHelper), helper);
    EXPECT_TRUE(QFileInfo(paths.scheduleHelper).isExecutable());
    // One command, then the log's separator line: the script ran once and arrived unaltered.
    EXPECT_EQ(readAllBytes(log), command.toUtf8() + "\n----\n");
    EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("BIMCLOUD_USER")), options.user);
    EXPECT_EQ(
        machine.systemSecret(QStringLiteral("ACME@orbel-zevra-bimcloud-sources"), kBimcloudService),
        options.password.toUtf8());
    EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService),
              options.token.toUtf8());
}

// --time-only rewrites only the time-dependent file of each scheduler. The
// lines of that file that carry the time are compared whole.
TEST_P(ScheduleHelper, TimeOnlyRewritesOnlyTheScheduleTime) {
    const struct {
        const char* scheduler;
        const char* hour;
        const char* minute;
        const char* interval;
        // Refers to one of the path constants, which live at namespace scope and so outlast the
        // table.
        const QString& file;
        const char* timeLineStart; // lines that carry the time start with this
        QStringList expected;      // with %ROOT% for the test root, %LAUNCHER% for the launcher
    } cases[] = {
        {"systemd",
         "8",
         "5",
         "3",
         kTimer,
         "OnCalendar=",
         {QStringLiteral("OnCalendar=*-*-* 02,05,08,11,14,17,20,23:05:00")}},
        {"systemd",
         "23",
         "59",
         "daily",
         kTimer,
         "OnCalendar=",
         {QStringLiteral("OnCalendar=*-*-* 23:59:00")}},
        {"systemd",
         "07",
         "30",
         "24",
         kTimer,
         "OnCalendar=",
         {QStringLiteral("OnCalendar=*-*-* 07:30:00")}},
        {"systemd",
         "0",
         "00",
         "1",
         kTimer,
         "OnCalendar=",
         {QStringLiteral("OnCalendar=*-*-* 00,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16,17,"
                         "18,19,20,21,22,23:00:00")}},
        {"cron",
         "8",
         "5",
         "12",
         kCronFile,
         "5 ",
         {QStringLiteral("5 8,20 * * * root /bin/bash '%LAUNCHER%' "
                         ">>'%ROOT%/var/log/orbel-zevra-collector-full.log' 2>&1")}},
        {"cron",
         "13",
         "0",
         "2",
         kCronFile,
         "0 ",
         {QStringLiteral("0 1,3,5,7,9,11,13,15,17,19,21,23 * * * root /bin/bash "
                         "'%LAUNCHER%' "
                         ">>'%ROOT%/var/log/orbel-zevra-collector-full.log' 2>&1")}},
        {"launchd",
         "7",
         "30",
         "12",
         kPlist,
         "    <dict><key>Hour</key>",
         {QStringLiteral("    <dict><key>Hour</key><integer>7</integer><key>Minute</key><integer>30"
                         "</integer></dict>"),
          QStringLiteral("    <dict><key>Hour</key><integer>19</integer><key>Minute</key>"
                         "<integer>30</integer></dict>")}},
    };
    // For cron at 8:05 every 12 hours the line starts with minute 5 and hours 8,20; at 13:00 every
    // 2 hours the hours are the odd ones, 1 to 23, since 13 is odd. launchd gets one dictionary
    // per hour, 7 and 19 for 7:30 every 12.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheduler) + " " + c.hour + ":" + c.minute + " / " + c.interval);
        ProductMachine machine(setup(QString::fromLatin1(c.scheduler)));
        // A full setup first, so there is a schedule file for the time-only run to update.
        ASSERT_EQ(machine.applySchedule(exampleOptions().arguments()).exitCode, 0);
        const QString scheduleFile = machine.underRoot(c.file);
        // Drops the leading slash to get snapshot's root-relative key.
        const QString relativeScheduleFile = c.file.mid(1);
        QMap<QString, QByteArray> before = snapshot(machine);
        // A wrong path constant would make the unchanged-files check pass without meaning, so its
        // presence is asserted.
        ASSERT_TRUE(before.contains(relativeScheduleFile));

        const ToolRun run = machine.applySchedule(
            timeOnlyArguments(QString::fromLatin1(c.hour), QString::fromLatin1(c.minute),
                              QString::fromLatin1(c.interval)));
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(run.out.contains("Schedule updated")) << run.out.constData();

        QStringList timeLines;
        // Only lines starting with the time prefix are kept and compared as a list, so an extra or
        // missing time line fails as well as a wrong one.
        for (const QString& line : linesOf(scheduleFile))
            if (line.startsWith(QString::fromLatin1(c.timeLineStart)))
                timeLines << line;
        QStringList expected;
        // The cron line names the launcher and the log inside this test's temporary root, so those
        // placeholders are filled at run time.
        for (const QString& line : c.expected)
            expected << QString(line)
                            .replace(QStringLiteral("%LAUNCHER%"), machine.paths.scheduledLauncher)
                            .replace(QStringLiteral("%ROOT%"), machine.root());
        EXPECT_EQ(timeLines, expected);

        QMap<QString, QByteArray> after = snapshot(machine);
        // With the schedule file dropped from both sides, every other file, the keychain and
        // launcher included, must match byte for byte.
        before.remove(relativeScheduleFile);
        after.remove(relativeScheduleFile);
        EXPECT_EQ(after, before);
    }
}

TEST_P(ScheduleHelper, TimeOnlyNeedsAnInstalledSchedule) {
    for (const char* scheduler : {"systemd", "cron", "launchd"}) {
        SCOPED_TRACE(scheduler);
        ProductMachine machine(setup(QString::fromLatin1(scheduler)));
        // The empty machine's entries; they must be the same afterwards, so even a leftover lock
        // or log fails.
        const QStringList empty = machine.entries();
        const ToolRun run = machine.applySchedule(timeOnlyArguments());
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_TRUE(run.err.contains("no schedule is installed")) << run.err.constData();
        EXPECT_EQ(machine.entries(), empty);
    }
}

// The schedule files' texts come from the configuration tool: a time-only
// update needs it as much as a full setup. Missing, the run ends before it
// changes anything; failing on a text, the run aborts and puts everything back.
TEST_P(ScheduleHelper, ScheduleTextsNeedTheConfigurationTool) {
    const struct {
        const char* name;
        bool timeOnly;
        bool missing; // else it fails on "schedule-text" only
        // Expected fragment of stderr; "could not prepare " fixes only the start of the message.
        const char* message;
    } cases[] = {
        {"setup, tool missing", false, true,
         "the configuration tool orbel-zevra-config is missing"},
        {"time only, tool missing", true, true,
         "the configuration tool orbel-zevra-config is missing"},
        {"setup, texts fail", false, false, "could not prepare "},
        {"time only, texts fail", true, false, "could not prepare "},
    };
    // Three schedulers by four cases make 12 runs, each on a fresh machine with a first setup
    // under client code FIRST.
    for (const char* scheduler : {"systemd", "cron", "launchd"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(scheduler) + ", " + c.name);
            ProductMachine machine(setup(QString::fromLatin1(scheduler)));
            HelperOptions first = exampleOptions();
            first.clientCode = QStringLiteral("FIRST");
            ASSERT_EQ(machine.applySchedule(first.arguments()).exitCode, 0);
            const QMap<QString, QByteArray> before = snapshot(machine);

            QProcessEnvironment extra;
            // Either a path that does not exist, or a wrapper that fails with exit 2 and an error
            // line for the schedule-text subcommand only, passing every other call to the real
            // tool so the run gets past the earlier steps.
            extra.insert(QStringLiteral("ORBEL_ZEVRA_CONFIG_TOOL"),
                         c.missing ? QStringLiteral("/nonexistent/orbel-zevra-config")
                                   : wrapperTool(machine, QStringLiteral("config"),
                                                 "if [ \"$1\" = schedule-text ]; then\n"
                                                 "  echo 'orbel-zevra-config: error: broken' >&2\n"
                                                 "  exit 2\n"
                                                 "fi",
                                                 QStringLiteral(ORBEL_CONFIG_TOOL)));
            // The time-only run asks for hour 6 with the other defaults of timeOnlyArguments.
            const ToolRun run = machine.runScript(
                machine.helperScript(),
                c.timeOnly ? timeOnlyArguments(QStringLiteral("6")) : exampleOptions().arguments(),
                extra);
            // Both faults end with exit 1, and stdout has no line starting "Schedule ", which
            // would report a schedule that was not installed.
            EXPECT_EQ(run.exitCode, 1) << run.err.constData();
            EXPECT_TRUE(run.err.contains(c.message)) << run.err.constData();
            EXPECT_FALSE(run.out.contains("Schedule ")) << run.out.constData();
            if (!c.missing) {
                // The tool's own error line is passed through to stderr whole.
                EXPECT_TRUE(run.err.contains("orbel-zevra-config: error: broken\n"))
                    << run.err.constData();
            }
            EXPECT_EQ(snapshot(machine), before);
        }
    }
}

// A malformed command line is refused before anything is written, and the
// refusal never repeats a secret.
TEST_P(ScheduleHelper, RejectsMalformedCommandLinesWritingNothing) {
    const HelperOptions good = exampleOptions();
    // with copies the good options, applies one change and returns the arguments, so each such row
    // differs from a valid command line in one value.
    const auto with = [&](auto change) {
        HelperOptions options = good;
        change(options);
        return options.arguments();
    };
    // without removes an option and the word after it, its value.
    const auto without = [&](const QString& option) {
        QStringList args = good.arguments();
        const qsizetype at = args.indexOf(option);
        args.remove(at, 2);
        return args;
    };
    const QStringList timeOnly = timeOnlyArguments();
    const struct {
        const char* name;
        QStringList arguments;
        // 2 for command lines refused as given; 1 for the two source rows, whose list is rejected
        // after decoding or on decoding.
        int exitCode;
    } cases[] = {
        {"no arguments", {}, 2},
        {"unknown option", good.arguments() << QStringLiteral("--colour") << QStringLiteral("red"),
         2},
        {"stray word", good.arguments() << QStringLiteral("stray-word"), 2},
        {"option twice", good.arguments() << QStringLiteral("--hour") << QStringLiteral("9"), 2},
        {"missing value", good.arguments().mid(0, good.arguments().size() - 1), 2},
        {"missing token", without(QStringLiteral("--collector-token-file")), 2},
        {"password file and password",
         good.arguments() << QStringLiteral("--bimcloud-pass") << QStringLiteral("pa'ss"), 2},
        {"token file and token",
         good.arguments() << QStringLiteral("--collector-token") << QStringLiteral("tok'en"), 2},
        {"time only with a secret file",
         QStringList(timeOnlyArguments())
             << QStringLiteral("--bimcloud-pass-file") << QStringLiteral("/tmp/x"),
         2},
        {"missing sources", without(QStringLiteral("--sources-b64")), 2},
        {"hour 24", with([](HelperOptions& o) { o.hour = QStringLiteral("24"); }), 2},
        {"hour 7a", with([](HelperOptions& o) { o.hour = QStringLiteral("7a"); }), 2},
        {"hour empty", with([](HelperOptions& o) { o.hour = QString(); }), 2},
        {"hour -1", with([](HelperOptions& o) { o.hour = QStringLiteral("-1"); }), 2},
        {"hour 008", with([](HelperOptions& o) { o.hour = QStringLiteral("008"); }), 2},
        {"minute 60", with([](HelperOptions& o) { o.minute = QStringLiteral("60"); }), 2},
        {"minute 1.5", with([](HelperOptions& o) { o.minute = QStringLiteral("1.5"); }), 2},
        {"interval 5", with([](HelperOptions& o) { o.interval = QStringLiteral("5"); }), 2},
        {"interval Daily", with([](HelperOptions& o) { o.interval = QStringLiteral("Daily"); }), 2},
        {"empty password", with([](HelperOptions& o) { o.password = QString(); }), 2},
        // The keychain tool takes one command per line: such a secret cannot reach it.
        {"password with a line feed",
         with([](HelperOptions& o) { o.password = QStringLiteral("pa'ss\nsecond line"); }), 2},
        {"token with a line feed",
         with([](HelperOptions& o) { o.token = QStringLiteral("tok'en\n"); }), 2},
        {"empty client code", with([](HelperOptions& o) { o.clientCode = QString(); }), 2},
        {"plain http endpoint",
         with([](HelperOptions& o) { o.endpoint = QStringLiteral("http://portal.example/x"); }), 2},
        {"time only with a full option",
         QStringList(timeOnly) << QStringLiteral("--client-code") << QStringLiteral("ACME"), 2},
        {"time only twice", QStringList(timeOnly) << QStringLiteral("--time-only"), 2},
        {"sources not Base64",
         with([](HelperOptions& o) { o.sourcesBase64 = QStringLiteral("not base64!"); }), 1},
        {"source rejected", with([](HelperOptions& o) {
             // Pipe-separated source fields encoded as Base64, a list that decodes but that the
             // helper turns down.
             o.sourcesBase64 = QString::fromLatin1(
                 QByteArrayLiteral("bimcloud_saas|-|https://acme.example.org|-").toBase64());
         }),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(setup());
        const QStringList empty = machine.entries();
        const ToolRun run = machine.applySchedule(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Every refusal has an ERROR: line, never echoes stray-word back, and holds no secret of
        // the good options.
        EXPECT_TRUE(run.err.contains("ERROR: ")) << run.err.constData();
        EXPECT_FALSE(run.err.contains("stray-word"));
        expectNoSecretIn(run, good);
        EXPECT_EQ(machine.entries(), empty);
    }
}

// The client code is taken in upper case, as the application passes it: the
// saved settings, the keychain items and the launcher agree, and a quote in
// the code leaves the launcher a valid script.
TEST_P(ScheduleHelper, ClientCodeIsTakenInUpperCase) {
    // Lower case, a quote and non-ASCII: ü must become Ü, so upper-casing must handle UTF-8, and
    // the quote in O'BRIEN must leave the launcher parseable.
    const struct {
        const char* given;
        const char* upper;
    } cases[] = {{"acme", "ACME"}, {"o'brien", "O'BRIEN"}, {"Zürich-1", "ZÜRICH-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        ProductMachine machine(setup());
        HelperOptions options = exampleOptions();
        options.clientCode = QString::fromUtf8(c.given);
        const ToolRun run = machine.applySchedule(options.arguments());
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        const QString upper = QString::fromUtf8(c.upper);
        const Paths& paths = machine.paths;
        EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("CLIENT_CODE")), upper);
        // Both accounts are built from the upper-case code, so the launcher's lookups must use it
        // too.
        const QString bimcloudAccount = upper + QStringLiteral("@orbel-zevra-bimcloud-sources");
        const QString collectorAccount = upper + QStringLiteral("@orbel-zevra-ingest");
        EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("BIMCLOUD_KEYCHAIN_ACCOUNT")),
                  bimcloudAccount);
        EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("COLLECTOR_KEYCHAIN_ACCOUNT")),
                  collectorAccount);
        EXPECT_EQ(machine.systemSecret(bimcloudAccount, kBimcloudService),
                  options.password.toUtf8());
        EXPECT_EQ(machine.systemSecret(collectorAccount, kIngestService), options.token.toUtf8());
        // An item under the code as given may exist only when that code was already upper case;
        // for acme and o'brien it must be absent.
        EXPECT_FALSE(
            machine.systemSecret(QString::fromUtf8(c.given) + QStringLiteral("@orbel-zevra-ingest"),
                                 kIngestService) &&
            QString::fromUtf8(c.given) != upper);

        // The launcher finds both secrets under those accounts and starts the collector.
        machine.machine.write(paths.collectorBin, "#!/bin/bash\nexit 5\n", true);
        const QString launcher = machine.paths.scheduledLauncher;
        // bash -n parses without running, catching a quote that broke the launcher's syntax.
        EXPECT_EQ(runTool(QStringLiteral("/bin/bash"), {QStringLiteral("-n"), launcher}).exitCode,
                  0);
        const ToolRun launched =
            runTool(QStringLiteral("/bin/bash"), {launcher}, QByteArray(), machine.environment());
        EXPECT_EQ(launched.exitCode, 5) << launched.err.constData();
    }
}

// Paths holding characters that XML, systemd, cron and the shell treat
// specially reach every schedule file intact: the plist is checked by parsing
// it, the cron command by running it as cron would.
TEST_P(ScheduleHelper, ScheduleFilesQuoteOddPathsForTheirReaders) {
    // One root name holding the characters each reader treats specially: & < > for XML, quotes and
    // backslash for the shell and systemd, % for systemd and cron, $ for systemd and the shell.
    const QString oddRoot = QStringLiteral("root & <odd> 'q' \"d\" \\ 50% $HOME");
    for (const char* scheduler : {"launchd", "systemd", "cron"}) {
        SCOPED_TRACE(scheduler);
        // The third field names the root folder, so every path the helper writes starts with these
        // characters.
        ProductMachine machine(MachineSetup{QString::fromLatin1(scheduler), compat(), oddRoot});
        const ToolRun run = machine.applySchedule(exampleOptions().arguments());
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        const QString launcher = machine.paths.scheduledLauncher;

        if (QLatin1String(scheduler) == QLatin1String("launchd")) {
            const QString python = QStringLiteral("/usr/bin/python3");
            if (!QFileInfo(python).isExecutable())
                GTEST_SKIP() << "python3 is needed to parse the plist";
            // The Python snippet pairs the plist dict's children as key and value and prints both
            // program arguments and the log path as parsed, entities decoded.
            const ToolRun parsed = runTool(
                python, {QStringLiteral("-c"),
                         QStringLiteral("import sys, xml.etree.ElementTree as E\n"
                                        "d = E.parse(sys.argv[1]).getroot().find('dict')\n"
                                        "items = list(d)\n"
                                        "value = {items[i].text: items[i + 1] for i in range(0, "
                                        "len(items), 2)}\n"
                                        "print(value['ProgramArguments'][0].text)\n"
                                        "print(value['ProgramArguments'][1].text)\n"
                                        "print(value['StandardOutPath'].text)\n"),
                         machine.underRoot(kPlist)});
            ASSERT_EQ(parsed.exitCode, 0) << parsed.err.constData();
            const QString log = machine.underRoot(
                QStringLiteral("/Library/Logs/ORBEL ZEVRA Collector/scheduled.log"));
            // The parsed values must equal the raw paths: the runner program under the odd root,
            // the launcher and the log.
            EXPECT_EQ(QString::fromUtf8(parsed.out),
                      machine.underRoot(QStringLiteral("/Applications/ORBEL ZEVRA.app/Contents/"
                                                       "MacOS/orbel-zevra-scheduled-run")) +
                          QLatin1Char('\n') + launcher + QLatin1Char('\n') + log +
                          QLatin1Char('\n'));
            // newsyslog's rule names the log by a pattern that matches it.
            machine.machine.write(log, "a run\n");
            // The first field of the first non-comment rule line is taken as a glob pattern; it
            // must match the written log and nothing else.
            const ToolRun rule =
                runTool(python, {QStringLiteral("-c"),
                                 QStringLiteral("import glob, sys\n"
                                                "rules = [l.split() for l in open(sys.argv[1]) "
                                                "if l.strip() and not l.startswith('#')]\n"
                                                "print('\\n'.join(glob.glob(rules[0][0])))\n"),
                                 machine.underRoot(QStringLiteral(
                                     "/etc/newsyslog.d/com.orbelzevra.collector-full.conf"))});
            ASSERT_EQ(rule.exitCode, 0) << rule.err.constData();
            EXPECT_EQ(QString::fromUtf8(rule.out), log + QLatin1Char('\n'));
        } else if (QLatin1String(scheduler) == QLatin1String("systemd")) {
            // Without systemd-analyze only this scheduler is passed over; the loop goes on to the
            // next.
            const QString analyze =
                QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
            if (analyze.isEmpty())
                continue;
            // systemd's own reading of the command line, word by word.
            const QString line =
                linesOf(machine.underRoot(kService)).filter(QStringLiteral("ExecStart=")).value(0);
            const ToolRun verify =
                runTool(analyze, {QStringLiteral("verify"), machine.underRoot(kService)});
            EXPECT_EQ(verify.exitCode, 0) << verify.err.constData();
            // Backslashes are doubled first so those added before quotes stay single; then quotes
            // are escaped, % becomes %% for systemd's specifiers and $ becomes $$ against variable
            // expansion, so 50% $HOME is expected as 50%% $$HOME.
            QString expected = launcher;
            expected.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                .replace(QLatin1Char('"'), QStringLiteral("\\\""))
                .replace(QLatin1Char('%'), QStringLiteral("%%"))
                .replace(QLatin1Char('$'), QStringLiteral("$$"));
            EXPECT_EQ(line, QStringLiteral("ExecStart=/bin/bash \"") + expected + QLatin1Char('"'));
        } else {
            // cron gives the command, its "\%" made "%", to /bin/sh.
            QString line;
            for (const QString& l : linesOf(machine.underRoot(kCronFile)))
                if (l.contains(QLatin1String(" root ")))
                    line = l;
            // Skips " root ", six characters, to reach the command cron hands the shell.
            QString command = line.mid(line.indexOf(QLatin1String(" root ")) + 6);
            // cron ends the command at a bare % and turns \% into %, so the file escapes each % of
            // the path; undoing it here gives what cron runs.
            command.replace(QStringLiteral("\\%"), QStringLiteral("%"));
            // This collector echoes its first argument, which the launcher sets to the
            // configuration path.
            machine.machine.write(machine.paths.collectorBin,
                                  "#!/bin/bash\necho collector ran with \"$1\"\n", true);
            const ToolRun cron = runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command},
                                         QByteArray(), machine.environment());
            EXPECT_EQ(cron.exitCode, 0) << cron.err.constData();
            // Between the launcher's lines of the run's start and end.
            const QList<QByteArray> log = readAllBytes(machine.underRoot(kCronLog)).split('\n');
            // Four pieces: the launcher's start line, the collector's output, the launcher's end
            // line, and the empty piece after the final newline.
            ASSERT_EQ(log.size(), 4) << log.join('\n').constData();
            EXPECT_EQ(log.at(1), "collector ran with " + machine.paths.machineConfigJson.toUtf8());
            EXPECT_TRUE(log.at(2).endsWith(" scheduled run ended: delivered (exit status 0)"))
                << log.at(2).constData();
            EXPECT_TRUE(QFileInfo(machine.paths.lastRunRecord).isFile());
        }
    }
}

// A failure at any step leaves the machine as it was: the previous files byte
// for byte, the previous keychain items, no staging file, copy or lock left,
// and the output says what failed.
enum class Fault {
    // Where the second setup is made to fail: a keychain store refused for one service, a keychain
    // file that cannot be read, a folder where the timer file goes, or a source list that is not
    // Base64.
    TokenStoreFails,
    PasswordStoreFails,
    KeychainDamaged,
    TimerIsAFolder,
    BadSources
};
// State before the failing run: nothing of the product, a setup under another client code, or one
// under the same code, so the new stores would replace existing items.
enum class Before { FreshMachine, OtherClient, SameClient };
// message is a fragment that must appear on stderr.
const struct FailureCase {
    const char* name;
    Fault fault;
    Before before;
    const char* message;
} kFailureCases[] = {
    {"token store fails, other client before", Fault::TokenStoreFails, Before::OtherClient,
     "ERROR: the collector token could not be stored in the System keychain: the keychain tool "
     "gave no "
     "reason (exit status 1)."},
    {"token store fails, same client before", Fault::TokenStoreFails, Before::SameClient,
     "ERROR: the collector token could not be stored in the System keychain: the keychain tool "
     "gave no "
     "reason (exit status 1)."},
    {"token store fails on a fresh machine", Fault::TokenStoreFails, Before::FreshMachine,
     "ERROR: the collector token could not be stored in the System keychain: the keychain tool "
     "gave no "
     "reason (exit status 1)."},
    {"password store fails", Fault::PasswordStoreFails, Before::SameClient,
     "ERROR: the BIMcloud password could not be stored in the System keychain: the keychain tool "
     "gave no "
     "reason (exit status 1)."},
    {"keychain damaged", Fault::KeychainDamaged, Before::OtherClient,
     "could not be read: the keychain "},
    {"timer path is a folder", Fault::TimerIsAFolder, Before::OtherClient, "is not a plain file"},
    {"sources rejected", Fault::BadSources, Before::OtherClient,
     "ERROR: the machine-wide configuration was not written."},
};

// Each case of the table at each bash compatibility level.
class HelperFailure : public ::testing::TestWithParam<std::tuple<const char*, size_t>> {};

// Crosses every compatibility level with every row index; bashCompatCaseName builds the test
// names.
INSTANTIATE_TEST_SUITE_P(BashCompat, HelperFailure,
                         ::testing::Combine(::testing::ValuesIn(kBashCompatLevels),
                                            ::testing::Range<size_t>(0, std::size(kFailureCases))),
                         bashCompatCaseName);

TEST_P(HelperFailure, LeavesThePreviousSetupAsItWas) {
    const FailureCase& c = kFailureCases[std::get<1>(GetParam())];
    {
        SCOPED_TRACE(c.name);
        // systemd for every row; the faults act before or apart from the scheduler choice.
        ProductMachine machine(QStringLiteral("systemd"),
                               QString::fromLatin1(std::get<0>(GetParam())));
        const HelperOptions previous = exampleOptions();
        // The two client cases start from a full first setup; the fresh machine gets only an
        // unrelated keychain item.
        if (c.before != Before::FreshMachine) {
            ASSERT_EQ(machine.applySchedule(previous.arguments()).exitCode, 0);
        } else {
            // A System keychain always exists; here it holds another product's item.
            ASSERT_EQ(machine
                          .security({QStringLiteral("add-generic-password"), QStringLiteral("-a"),
                                     QStringLiteral("someone"), QStringLiteral("-s"),
                                     QStringLiteral("Another Product"), QStringLiteral("-w"),
                                     QStringLiteral("kept"), machine.paths.systemKeychain})
                          .exitCode,
                      0);
        }

        QProcessEnvironment extra;
        HelperOptions next = secondSetup();
        // Same client: the second setup takes ACME, so its stores target the existing ACME
        // accounts.
        if (c.before == Before::SameClient)
            next.clientCode = previous.clientCode;
        // For an interactive (-i) call whose input names SERVICE after -s, the wrapper exits 1
        // with no message; other interactive input is replayed to the real tool, and other calls
        // reach the final exec. Silent exit 1 is what the messages call giving no reason.
        const auto failingStoreOf = [&](const QString& service) {
            return wrapperTool(machine, QStringLiteral("security"),
                               "if [ \"${1:-}\" = -i ]; then\n"
                               "  input=$(cat)\n"
                               "  case $input in *'-s \"" +
                                   service.toUtf8() +
                                   "\"'*) exit 1 ;; esac\n"
                                   "  printf '%s\\n' \"$input\" | " +
                                   shellQuote(QStringLiteral(ORBEL_SECURITY_TOOL)).toUtf8() +
                                   " -i\n"
                                   "  exit\n"
                                   "fi",
                               QStringLiteral(ORBEL_SECURITY_TOOL));
        };
        switch (c.fault) {
        case Fault::TokenStoreFails:
            extra.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
                         failingStoreOf(kIngestService));
            break;
        case Fault::PasswordStoreFails:
            extra.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
                         failingStoreOf(kBimcloudService));
            break;
        case Fault::KeychainDamaged:
            machine.machine.write(machine.paths.systemKeychain, "not a keychain");
            break;
        case Fault::TimerIsAFolder:
            ASSERT_TRUE(QFile::remove(machine.underRoot(kTimer)));
            ASSERT_TRUE(QDir().mkpath(machine.underRoot(kTimer)));
            break;
        case Fault::BadSources:
            next.sourcesBase64 = QStringLiteral("not base64!");
            break;
        }
        // Taken after the fault is planted, so the damaged keychain or the timer folder is part of
        // the state to keep.
        const QMap<QString, QByteArray> before = snapshot(machine);

        const ToolRun run = machine.runScript(machine.helperScript(), next.arguments(), extra);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.constData();
        expectNoSecretIn(run, next);
        EXPECT_EQ(snapshot(machine), before);
        // Previous items are checked only where a first setup stored them and the keychain can
        // still be read.
        if (c.fault != Fault::KeychainDamaged && c.before != Before::FreshMachine) {
            EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-bimcloud-sources"),
                                           kBimcloudService),
                      previous.password.toUtf8());
            EXPECT_EQ(
                machine.systemSecret(QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService),
                previous.token.toUtf8());
        }
        EXPECT_FALSE(machine.systemSecret(QStringLiteral("BETA@orbel-zevra-bimcloud-sources"),
                                          kBimcloudService));
    }
}

// A helper stopped in the middle (SIGTERM, SIGHUP, SIGINT) puts back what it
// had already changed before it ends.
TEST_P(ScheduleHelper, AStoppedHelperPutsBackWhatItChanged) {
    ProductMachine machine(setup());
    ASSERT_EQ(machine.applySchedule(exampleOptions().arguments()).exitCode, 0);
    const QMap<QString, QByteArray> before = snapshot(machine);
    // The wrapper touches this file when a store naming Ingest begins, then sleeps 1 s, so the
    // helper is stopped while the token store is under way.
    const QString reached = machine.machine.path() + QStringLiteral("/token-store-reached");
    QProcessEnvironment env = machine.environment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
               wrapperTool(machine, QStringLiteral("security"),
                           "if [ \"${1:-}\" = -i ]; then\n"
                           "  input=$(cat)\n"
                           "  case $input in *Ingest*) touch " +
                               shellQuote(reached).toUtf8() +
                               "; sleep 1 ;; esac\n"
                               "  printf '%s\\n' \"$input\" | " +
                               shellQuote(QStringLiteral(ORBEL_SECURITY_TOOL)).toUtf8() +
                               " -i\n"
                               "  exit\n"
                               "fi",
                           QStringLiteral(ORBEL_SECURITY_TOOL)));
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral("/bin/bash"),
                 QStringList{machine.helperScript()} + secondSetup().arguments());
    // Waits up to 20 s for the token store to begin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(reached); }, 20000));
    // terminate sends SIGTERM; the helper must put back what it changed, report the interruption
    // and end with 1.
    helper.terminate();
    ASSERT_TRUE(helper.waitForFinished(20000));
    EXPECT_EQ(helper.exitCode(), 1);
    const QByteArray err = helper.readAllStandardError();
    EXPECT_TRUE(err.contains("ERROR: the setup was interrupted.")) << err.constData();
    EXPECT_EQ(snapshot(machine), before);
    EXPECT_FALSE(machine.systemSecret(QStringLiteral("BETA@orbel-zevra-ingest"), kIngestService));
}

// The helper and the uninstall script share one lock. A run waits for a
// running holder a bounded time and then fails changing nothing; the lock of
// a run that died is cleared.
TEST_P(ScheduleHelper, TheLockMakesALaterRunWaitAndClearsADeadHoldersLock) {
    // /bin/true run to completion leaves a process id that no longer runs.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForFinished());
    const QString deadHolder = QString::number(ended.processId());
    // The test process runs throughout, so its id names a live holder.
    const QString liveHolder = QString::number(QCoreApplication::applicationPid());
    const struct {
        const char* name;
        bool uninstall;
        QString holder;
        int exitCode;
    } cases[] = {
        {"helper, live holder", false, liveHolder, 1},
        {"helper, dead holder", false, deadHolder, 0},
        {"uninstall, live holder", true, liveHolder, 1},
        {"uninstall, dead holder", true, deadHolder, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(setup());
        ASSERT_EQ(machine.applySchedule(exampleOptions().arguments()).exitCode, 0);
        const QString lock =
            machine.underRoot(QStringLiteral("/var/run/orbel-zevra-collector-full.lock"));
        // The lock is a symbolic link whose target is the holder's process id.
        ASSERT_TRUE(QFile::link(c.holder, lock));
        const QMap<QString, QByteArray> before = snapshot(machine);
        QProcessEnvironment extra;
        // Waits only 1 s for a live holder before failing.
        extra.insert(QStringLiteral("ORBEL_ZEVRA_LOCK_WAIT"), QStringLiteral("1"));
        HelperOptions next = secondSetup();
        const ToolRun run =
            c.uninstall ? machine.runScript(machine.uninstallScript(), {}, extra)
                        : machine.runScript(machine.helperScript(), next.arguments(), extra);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
        // A live holder gives exit 1 naming its id and no change; a dead holder's link is
        // replaced, the run completes and files change.
        if (c.exitCode != 0) {
            EXPECT_TRUE(run.err.contains("is running (process " + c.holder.toUtf8()))
                << run.err.constData();
            EXPECT_EQ(snapshot(machine), before);
        } else {
            EXPECT_FALSE(QFileInfo(lock).isSymLink());
            EXPECT_NE(snapshot(machine), before);
        }
    }
}

// Run as the application runs them (executed, not read by a shell the caller
// chose), the scripts run no code from the caller's environment: neither a
// BASH_ENV startup file nor exported functions named like the tools they call.
TEST_P(ScheduleHelper, ScriptsRunNoCodeFromTheCallersEnvironment) {
    const struct {
        const char* name;
        bool uninstall;
    } cases[] = {{"helper", false}, {"uninstall", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(setup());
        const QString marker = machine.machine.path() + QStringLiteral("/caller-code-ran");
        // An exported function body: it touches the marker, then runs the real tool through
        // command so the script still works and only the marker tells.
        const QString touch = QStringLiteral("() { touch ") + shellQuote(marker) +
                              QStringLiteral("; command \"$FUNCNAME\" \"$@\"; }");
        QProcessEnvironment env = machine.environment();
        // bash sources the file named by BASH_ENV when it starts non-interactively; this one only
        // touches the marker.
        env.insert(QStringLiteral("BASH_ENV"),
                   machine.machine.write(QStringLiteral("bash-env"),
                                         "touch " + shellQuote(marker).toUtf8() + "\n"));
        // BASH_FUNC_<name>%% is how bash passes an exported function through the environment; a
        // script importing them would call these in place of mktemp, mv, rm, cat, chmod and ln.
        for (const char* tool : {"mktemp", "mv", "rm", "cat", "chmod", "ln"})
            env.insert(QStringLiteral("BASH_FUNC_%1%%").arg(QLatin1String(tool)), touch);
        const QString script = c.uninstall ? machine.uninstallScript() : machine.helperScript();
        const QStringList arguments = c.uninstall ? QStringList() : exampleOptions().arguments();
        // The script file itself is executed, so its own first line, not a shell picked here,
        // decides how it starts.
        const ToolRun run = runTool(script, arguments, QByteArray(), env);
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

// The installed scripts ignore every test hook: with ORBEL_ZEVRA_ROOT and the
// tool overrides set, an unprivileged caller still meets the root check and
// nothing is written below the would-be root.
TEST_P(ScheduleHelper, InstalledScriptsIgnoreTheTestHooks) {
    ProductMachine machine(setup());
    QStringList prefix;
    // As root, setpriv drops to uid and gid 65534 with no groups, so the caller is unprivileged
    // either way.
    if (::geteuid() == 0)
        prefix = {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                  QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                  QStringLiteral("/bin/bash")};
    else
        prefix = {QStringLiteral("/bin/bash")};
    const struct {
        QString script;
        QStringList arguments;
    } cases[] = {{helperTemplatePath(), exampleOptions().arguments()},
                 {helperTemplatePath(), timeOnlyArguments()},
                 {uninstallScriptPath(), {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        // The test copies differ from the installed form in the switch alone.
        EXPECT_FALSE(withTestHooks(readAllBytes(c.script)).isEmpty());
        const QStringList empty = machine.entries();
        const ToolRun run =
            runTool(prefix.first(), prefix.mid(1) + QStringList{c.script} + c.arguments,
                    QByteArray(), machine.environment());
        ASSERT_TRUE(run.finished);
        // Exit 1 and the root message with ORBEL_ZEVRA_ROOT and the tool overrides set show the
        // installed copies read neither.
        EXPECT_EQ(run.exitCode, 1) << run.out.constData() << run.err.constData();
        EXPECT_TRUE(run.err.contains("must be run as root")) << run.err.constData();
        EXPECT_EQ(machine.entries(), empty);
    }
}

// Children get the secrets on standard input only: never in an argument
// list, never in their environment, even when the caller exported variables
// of the helper's own names. The keychain tool receives exactly one
// add-generic-password command per secret, in its interactive quoting.
TEST_P(ScheduleHelper, SecretsReachChildrenOnlyOnStandardInput) {
    ProductMachine machine(setup());
    const HelperOptions options = exampleOptions();
    const QString dump = machine.machine.path() + QStringLiteral("/children");
    const QString inputs = machine.machine.path() + QStringLiteral("/security-input");
    // Appended by each wrapped child before it runs: its arguments and its whole environment, so a
    // secret passed either way lands in the dump.
    const QByteArray record =
        "{ printf 'ARGS %s\\n' \"$*\"; env; } >> " + shellQuote(dump).toUtf8() + "\n";
    QProcessEnvironment extra;
    extra.insert(
        QStringLiteral("ORBEL_ZEVRA_CONFIG_TOOL"),
        wrapperTool(machine, QStringLiteral("config"), record, QStringLiteral(ORBEL_CONFIG_TOOL)));
    // input=$(cat; printf x) keeps trailing line feeds that command substitution would strip, and
    // ${input%x} drops the x, so the exact input goes to the log and to the real tool.
    extra.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
                 wrapperTool(machine, QStringLiteral("security"),
                             record +
                                 "if [ \"${1:-}\" = -i ]; then\n"
                                 "  input=$(cat; printf x)\n"
                                 "  printf '%s' \"${input%x}\" >> " +
                                 shellQuote(inputs).toUtf8() +
                                 "\n"
                                 "  printf '%s' \"${input%x}\" | " +
                                 shellQuote(QStringLiteral(ORBEL_SECURITY_TOOL)).toUtf8() +
                                 " -i\n"
                                 "  exit\n"
                                 "fi",
                             QStringLiteral(ORBEL_SECURITY_TOOL)));
    // Inherited, exported, under the helper's own names.
    extra.insert(QStringLiteral("BIMCLOUD_PASS"), options.password);
    // Exported variables under the helper's own names must neither reach a child nor replace the
    // given secrets.
    extra.insert(QStringLiteral("COLLECTOR_TOKEN"), options.token);

    const ToolRun run = machine.runScript(machine.helperScript(), options.arguments(), extra);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QByteArray children = readAllBytes(dump);
    // Shows both wrapped tools were called, the configuration tool with write and the keychain
    // tool with find-generic-password, so an empty dump cannot pass.
    EXPECT_TRUE(children.contains("ARGS write ")) << children.constData();
    EXPECT_TRUE(children.contains("ARGS find-generic-password ")) << children.constData();
    expectNoSecretIn(children, options);

    const auto word = [](const QString& text) {
        QString escaped = text;
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + escaped + QLatin1Char('"');
    };
    const QString keychain = word(machine.paths.systemKeychain);
    // Exactly two lines, password then token, each with -U, the account, the service, the secret
    // and the keychain as double-quoted words with backslash and quote escaped, and nothing else.
    EXPECT_EQ(QString::fromUtf8(readAllBytes(inputs)),
              QStringLiteral("add-generic-password -U -a \"ACME@orbel-zevra-bimcloud-sources\" "
                             "-s \"ORBEL ZEVRA Collector\" -w ") +
                  word(options.password) + QLatin1Char(' ') + keychain +
                  QStringLiteral("\nadd-generic-password -U -a \"ACME@orbel-zevra-ingest\" "
                                 "-s \"ORBEL ZEVRA Ingest\" -w ") +
                  word(options.token) + QLatin1Char(' ') + keychain + QLatin1Char('\n'));
}

// One run at a time: helpers started together each run whole, one after the
// other, so the configuration pair, the launcher, the keychain items and the
// timer all come from the same run.
TEST_P(ScheduleHelper, HelpersStartedTogetherRunOneAfterTheOther) {
    ProductMachine machine(setup());
    // The first setup is slow in its keychain store, where today's interleaving
    // bites; it says when it has got there, holding the lock.
    const QString reached = machine.machine.path() + QStringLiteral("/first-store-reached");
    QProcessEnvironment env = machine.environment();
    // The wrapper signals when the AAA store begins and sleeps 1 s, keeping the first helper
    // inside its locked section while the second starts.
    env.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
               wrapperTool(machine, QStringLiteral("security"),
                           "if [ \"${1:-}\" = -i ]; then\n"
                           "  input=$(cat)\n"
                           "  case $input in *AAA@*) touch " +
                               shellQuote(reached).toUtf8() +
                               "; sleep 1 ;; esac\n"
                               "  printf '%s\\n' \"$input\" | " +
                               shellQuote(QStringLiteral(ORBEL_SECURITY_TOOL)).toUtf8() +
                               " -i\n"
                               "  exit\n"
                               "fi",
                           QStringLiteral(ORBEL_SECURITY_TOOL)));
    HelperOptions slow = exampleOptions();
    slow.clientCode = QStringLiteral("AAA");
    // Different hours tell the runs apart in the timer: 01 for the first, 02 for the second.
    slow.hour = QStringLiteral("1");
    HelperOptions fast = exampleOptions();
    fast.clientCode = QStringLiteral("BBB");
    fast.hour = QStringLiteral("2");

    QProcess first;
    QProcess second;
    for (QProcess* process : {&first, &second})
        process->setProcessEnvironment(env);
    first.start(QStringLiteral("/bin/bash"),
                QStringList{machine.helperScript()} + slow.arguments());
    ASSERT_TRUE(first.waitForStarted());
    // The second helper starts only after the first has reached its store, so the first holds the
    // lock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(reached); }, 20000));
    second.start(QStringLiteral("/bin/bash"),
                 QStringList{machine.helperScript()} + fast.arguments());
    for (QProcess* process : {&first, &second}) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().constData();
    }
    // The wait message shows the second met the lock rather than running alongside.
    EXPECT_TRUE(second.readAllStandardOutput().contains("Waiting for another setup"));

    // The last run is the second: every piece is its.
    const Paths& paths = machine.paths;
    EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("CLIENT_CODE")),
              QStringLiteral("BBB"));
    EXPECT_TRUE(readAllBytes(paths.machineConfigJson).contains("\"client_code\": \"BBB\""));
    EXPECT_TRUE(readAllBytes(machine.paths.scheduledLauncher).contains("'BBB@orbel-zevra-ingest'"));
    // A time of 02:15 is the second run's; 01 would mean the first wrote last.
    EXPECT_TRUE(
        linesOf(machine.underRoot(kTimer)).contains(QStringLiteral("OnCalendar=*-*-* 02:15:00")));
    EXPECT_TRUE(machine.systemSecret(QStringLiteral("BBB@orbel-zevra-ingest"), kIngestService));
    // The lock link is gone once both runs end.
    EXPECT_FALSE(
        QFileInfo(machine.underRoot(QStringLiteral("/var/run/orbel-zevra-collector-full.lock")))
            .isSymLink());
}

// --- secrets handed over in files ----------------------------------------------

// Secrets with every character a layer could mangle, non-ASCII included.
const QString kOddPassword = QStringLiteral("p'a\"ss \\ $HOME `id` %s & <x> \u00fc\u20ac\u65e5 ");
// Beside quotes, $, backslash, % and non-ASCII, the password ends and the token starts with a
// space, so any trimming layer changes the stored value.
const QString kOddToken = QStringLiteral(" tok'en $(id) \"x\"\\ 100% \u00e9");

// The keychain tool's interactive quoting of one word.
QString keychainWord(const QString& text) {
    // Backslashes are doubled before quotes are escaped, so a quote's added backslash stays
    // single: four backslashes become eight bytes inside the two quotes.
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The line the helper gives the keychain tool to store SECRET.
QByteArray storeLine(const Paths& paths, const QString& account, const QString& service,
                     const QString& secret) {
    // Same layout as the input the stdin test compares; an empty SECRET gives the line's fixed
    // part, its two quotes included.
    return (QStringLiteral("add-generic-password -U -a ") + keychainWord(account) +
            QStringLiteral(" -s ") + keychainWord(service) + QStringLiteral(" -w ") +
            keychainWord(secret) + QLatin1Char(' ') + keychainWord(paths.systemKeychain))
        .toUtf8();
}

// The longest password of plain letters whose keychain line is at most 4000 bytes.
QString longestPassword(const Paths& paths) {
    // rest is the line with an empty password; 4000 - rest plain letters, which need no escaping,
    // bring it to exactly 4000 bytes: if rest were 150, 3850 letters.
    const qsizetype rest =
        storeLine(paths, QStringLiteral("ACME@orbel-zevra-bimcloud-sources"), kBimcloudService, {})
            .size();
    return QString(4000 - rest, QLatin1Char('p'));
}

// The application's way and the administrator's: each stores exactly the
// secrets given and leaves no secret file behind.
TEST_P(ScheduleHelper, StoresTheSecretsHandedOverExactlyAndRemovesTheirFiles) {
    const struct {
        const char* name;
        bool inFiles;
        bool callerKnown; // PKEXEC_UID names the caller, here this user
        bool longest;     // a password as long as the keychain line allows
    } cases[] = {
        {"in files", true, false, false},
        {"in files of the calling user", true, true, false},
        {"in files, the longest password", true, false, true},
        {"on the command line, by hand", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(setup());
        HelperOptions options = exampleOptions();
        options.password = c.longest ? longestPassword(machine.paths) : kOddPassword;
        options.token = kOddToken;
        options.secretsInFiles = c.inFiles;
        // A private folder and files as the application would hand them over; an empty path means
        // writing failed.
        const QString folder = newSecretFolder();
        const QString passwordFile =
            writeSecretFile(folder, QStringLiteral("bimcloud-pass"), options.password.toUtf8());
        const QString tokenFile =
            writeSecretFile(folder, QStringLiteral("collector-token"), options.token.toUtf8());
        ASSERT_FALSE(passwordFile.isEmpty());
        ASSERT_FALSE(tokenFile.isEmpty());
        QProcessEnvironment extra;
        if (c.callerKnown)
            extra.insert(QStringLiteral("PKEXEC_UID"), QString::number(::geteuid()));

        const ToolRun run = machine.runScript(
            machine.helperScript(),
            c.inFiles ? options.arguments(passwordFile, tokenFile) : options.arguments(), extra);
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        expectNoSecretIn(run, options);
        EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-bimcloud-sources"),
                                       kBimcloudService),
                  options.password.toUtf8());
        EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService),
                  options.token.toUtf8());
        // Files named on the command line are gone after success; the by-hand case's files were
        // never given and stay.
        EXPECT_EQ(QFileInfo::exists(passwordFile), !c.inFiles);
        EXPECT_EQ(QFileInfo::exists(tokenFile), !c.inFiles);
    }
}

// The secret files are read and removed once the command line is found good
// and before anything else can fail: a run that ends early leaves none behind,
// and a command line refused leaves them to the caller, unread.
TEST_P(ScheduleHelper, TakesTheSecretFilesAfterTheCommandLineBeforeAnythingCanFail) {
    const struct {
        const char* name;
        const char* variable; // set for the run
        const char* value;
        int exitCode;
        const char* message;
        bool removed; // the files were taken
        bool lockHeld = false;
        // The user option; the tab in the third case makes the command line refused.
        const char* user = "svc";
    } cases[] = {
        {"lock held", "ORBEL_ZEVRA_LOCK_WAIT", "1", 1, "is running (process", true, true},
        {"no configuration tool", "ORBEL_ZEVRA_CONFIG_TOOL", "/nonexistent/orbel-zevra-config", 1,
         "the configuration tool orbel-zevra-config is missing", true},
        {"command line refused", "ORBEL_ZEVRA_LOCK_WAIT", "1", 2, "--bimcloud-user holds a control",
         false, false, "svc\tuser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(setup());
        if (c.lockHeld) {
            // A lock link to this live test process makes the helper wait the 1 s set below and
            // fail.
            ASSERT_TRUE(QFile::link(
                QString::number(QCoreApplication::applicationPid()),
                machine.underRoot(QStringLiteral("/var/run/orbel-zevra-collector-full.lock"))));
        }
        HelperOptions options = exampleOptions();
        options.user = QString::fromUtf8(c.user);
        const QString folder = newSecretFolder();
        const QString passwordFile =
            writeSecretFile(folder, QStringLiteral("bimcloud-pass"), options.password.toUtf8());
        const QString tokenFile =
            writeSecretFile(folder, QStringLiteral("collector-token"), options.token.toUtf8());
        QProcessEnvironment extra;
        extra.insert(QString::fromLatin1(c.variable), QString::fromLatin1(c.value));
        const ToolRun run = machine.runScript(machine.helperScript(),
                                              options.arguments(passwordFile, tokenFile), extra);
        // The exit-1 cases failed after taking the files, so they are gone; the refused command
        // line (exit 2) left both in place.
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.constData();
        EXPECT_EQ(QFileInfo::exists(passwordFile), !c.removed);
        EXPECT_EQ(QFileInfo::exists(tokenFile), !c.removed);
    }
}

// A secret file anyone but its owner could have read or replaced, or that is
// not a plain small file, is refused before it is read: exit 2, nothing below
// the root changed, both files left as they were.
TEST_P(ScheduleHelper, RefusesUnsafeSecretFilesBeforeReadingThem) {
    // Root decides whether the folder-ownership case can be prepared; without root it is passed
    // over.
    const bool root = ::geteuid() == 0;
    const QByteArray password = kOddPassword.toUtf8();
    // Each case spoils the handover in FOLDER and returns the path to give.
    using Spoil = std::function<QString(const QString& folder, const QString& file)>;
    const struct {
        const char* name;
        const char* option; // the option whose file is spoilt
        Spoil spoil;
        QString reason; // %F the path given, %D its folder
        // When set, becomes PKEXEC_UID, making that uid the calling user.
        QString callerUid = {};
    } cases[] = {
        {"a symbolic link", "--bimcloud-pass-file",
         [](const QString& folder, const QString& file) {
             QFile::link(file, folder + QStringLiteral("/link"));
             return folder + QStringLiteral("/link");
         },
         QStringLiteral("%F is a symbolic link")},
        {"a folder that is a symbolic link", "--bimcloud-pass-file",
         [](const QString& folder, const QString&) {
             // The file is plain, but the path given reaches it through a linked folder, so the
             // folder as given is a link.
             QFile::link(folder, folder + QStringLiteral("-link"));
             return folder + QStringLiteral("-link/bimcloud-pass");
         },
         QStringLiteral("its folder %D is a symbolic link")},
        {"a folder open to others", "--bimcloud-pass-file",
         [](const QString& folder, const QString& file) {
             ::chmod(QFile::encodeName(folder).constData(), 0755);
             return file;
         },
         QStringLiteral("its folder %D is open to group or others (mode 0755); it must be 0700")},
        {"a file open to others", "--bimcloud-pass-file",
         [](const QString&, const QString& file) {
             ::chmod(QFile::encodeName(file).constData(), 0644);
             return file;
         },
         QStringLiteral("%F is open to group or others (mode 0644); it must be 0600")},
        {"a file open to its group", "--collector-token-file",
         [](const QString&, const QString& file) {
             ::chmod(QFile::encodeName(file).constData(), 0640);
             return file;
         },
         QStringLiteral("%F is open to group or others (mode 0640); it must be 0600")},
        {"a hard link", "--bimcloud-pass-file",
         [](const QString& folder, const QString& file) {
             ::link(QFile::encodeName(file).constData(),
                    QFile::encodeName(folder + QStringLiteral("/second")).constData());
             // A second name in the same folder raises the file's link count to 2.
             return file;
         },
         QStringLiteral("%F has 2 links")},
        {"a FIFO", "--bimcloud-pass-file",
         [](const QString& folder, const QString&) {
             ::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo")).constData(), 0600);
             return folder + QStringLiteral("/fifo");
         },
         QStringLiteral("%F is not a regular file")},
        {"too large", "--collector-token-file",
         [](const QString& folder, const QString&) {
             // 4097 bytes, one over the 4096-byte cap.
             return writeSecretFile(folder, QStringLiteral("large"), QByteArray(4097, 't'));
         },
         QStringLiteral("%F holds more than 4096 bytes")},
        {"empty", "--bimcloud-pass-file",
         [](const QString& folder, const QString&) {
             return writeSecretFile(folder, QStringLiteral("empty"), QByteArray());
         },
         QStringLiteral("%F is empty")},
        {"a relative path", "--bimcloud-pass-file",
         [](const QString&, const QString&) { return QStringLiteral("bimcloud-pass"); },
         QStringLiteral("the path is not absolute")},
        {"missing", "--collector-token-file",
         [](const QString& folder, const QString&) { return folder + QStringLiteral("/none"); },
         QStringLiteral("%F does not exist")},
        {"not the calling user's", "--bimcloud-pass-file",
         [](const QString&, const QString& file) { return file; },
         QStringLiteral("%F belongs to uid %1, not to the calling user (uid 65534)")
             .arg(::geteuid()),
         QStringLiteral("65534")},
        // Needs root: another owner than the folder's.
        {"not the folder owner's", "--bimcloud-pass-file",
         [root](const QString&, const QString& file) {
             // chown to 65534 needs root; failure returns an empty path, which the assertion after
             // spoil catches.
             if (root && ::chown(QFile::encodeName(file).constData(), 65534, 65534) != 0)
                 return QString();
             return file;
         },
         QStringLiteral("%F belongs to uid 65534, not to the owner of its folder (uid 0)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && QLatin1String(c.name) == QLatin1String("not the folder owner's"))
            continue;
        ProductMachine machine(setup());
        const HelperOptions options = exampleOptions();
        const QString folder = newSecretFolder();
        const QString passwordFile =
            writeSecretFile(folder, QStringLiteral("bimcloud-pass"), password);
        const QString tokenFile =
            writeSecretFile(folder, QStringLiteral("collector-token"), options.token.toUtf8());
        const bool spoilsPassword =
            QLatin1String(c.option) == QLatin1String("--bimcloud-pass-file");
        // Only one file is spoilt and the other stays valid, so the message must name the spoilt
        // option.
        const QString given = c.spoil(folder, spoilsPassword ? passwordFile : tokenFile);
        ASSERT_FALSE(given.isEmpty());
        QProcessEnvironment extra;
        if (!c.callerUid.isEmpty())
            extra.insert(QStringLiteral("PKEXEC_UID"), c.callerUid);
        const QStringList empty = machine.entries();

        const ToolRun run =
            machine.runScript(machine.helperScript(),
                              spoilsPassword ? options.arguments(given, tokenFile)
                                             : options.arguments(passwordFile, given),
                              extra);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2) << run.err.constData();
        // %F is the path as given and %D its folder part, unresolved, as the helper reports them.
        const QString reason = QString(c.reason)
                                   .replace(QStringLiteral("%F"), given)
                                   .replace(QStringLiteral("%D"), QFileInfo(given).path());
        EXPECT_TRUE(run.err.contains(
            QStringLiteral("ERROR: %1: %2").arg(QLatin1String(c.option), reason).toUtf8()))
            << run.err.constData();
        // Every refusal ends with the same clause saying nothing was changed.
        EXPECT_TRUE(run.err.endsWith("; nothing was changed.\n")) << run.err.constData();
        expectNoSecretIn(run, options);
        EXPECT_EQ(machine.entries(), empty);
        // Neither file was read, neither removed.
        EXPECT_EQ(readAllBytes(passwordFile), password);
        EXPECT_EQ(readAllBytes(tokenFile), options.token.toUtf8());
    }
}

// While the helper runs with the file options, another process that reads
// every process's command line and environment again and again never finds
// either secret. The keychain tool is slowed so that the reader meets the
// helper's children and subshells.
TEST(ScheduleHelperRun, NoProcessShowsASecretOnItsCommandLineOrEnvironment) {
    ProductMachine machine;
    HelperOptions options = exampleOptions();
    // Distinct values easy to find and unlikely to occur by chance in another process's text.
    options.password = QStringLiteral("canary-password-5Kq8");
    options.token = QStringLiteral("canary-token-Vw3z");
    QProcessEnvironment env = machine.environment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
               wrapperTool(machine, QStringLiteral("security"), "sleep 0.2",
                           QStringLiteral(ORBEL_SECURITY_TOOL)));
    const QByteArray password = options.password.toUtf8();
    const QByteArray token = options.token.toUtf8();
    const QByteArray script = machine.helperScript().toUtf8();

    std::atomic<bool> stop{false};
    std::atomic<int> leaks{0};
    std::atomic<int> helperProcesses{0};
    std::atomic<int> keychainChildren{0};
    // Scans with no pause for the whole run; the counters are atomic because this thread writes
    // them.
    std::thread reader([&] {
        while (!stop) {
            for (const ProcessText& process : scanProcesses()) {
                // Both command line and environment are searched for both secrets; each hit counts
                // as a leak.
                for (const QByteArray* text : {&process.commandLine, &process.environment})
                    if (text->contains(password) || text->contains(token))
                        ++leaks;
                // Both counters count sightings over all scans, not distinct processes: any
                // process whose command line holds the script path, and any find-generic-password
                // call.
                if (process.commandLine.contains(script))
                    ++helperProcesses;
                if (process.commandLine.contains("find-generic-password"))
                    ++keychainChildren;
            }
        }
    });
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral("/bin/bash"),
                 QStringList{machine.helperScript()} + options.arguments());
    const bool finished = helper.waitForFinished(60000);
    stop = true;
    reader.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().constData();
    EXPECT_EQ(leaks, 0);
    // Several sightings of the helper and at least one keychain call show the reader scanned while
    // the helper worked, so zero leaks means something.
    EXPECT_GT(helperProcesses, 1);
    EXPECT_GT(keychainChildren, 0);
    EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService),
              options.token.toUtf8());
}

// Values the keychain tool's line or the helper's line-oriented files cannot
// take are refused before anything changes: exit 2, the previous setup in
// place byte for byte, a message naming the option. A secret whose tail past
// the tool's 4095-byte line is a keychain command never runs it.
TEST_P(ScheduleHelper, RefusesValuesTheKeychainLineOrTheFilesCannotTake) {
    ProductMachine machine(setup());
    ASSERT_EQ(machine.applySchedule(exampleOptions().arguments()).exitCode, 0);
    const Paths& paths = machine.paths;

    // The injection: the tool cuts the token's line at 4095 bytes and runs the
    // rest, which creates a keychain file at a path chosen in the token.
    const QString markerBase = machine.machine.path() + QStringLiteral("/made-by-the-tail");
    // The quote opened in the tail runs to the line's end, so the closing quote, space and
    // keychain word appended after the secret become part of the path the tail's keychain argument
    // names.
    const QString marker =
        markerBase + QStringLiteral("\" \"") + paths.systemKeychain + QLatin1Char('"');
    ASSERT_TRUE(QDir().mkpath(QFileInfo(marker).path()));
    const QString tail = QStringLiteral("add-generic-password -a m -s m -w x '") + markerBase;
    // The secret starts 4 characters after the index of -w ", so head letters fill the line to
    // byte 4095 exactly and the tail begins the piece the tool runs as a new command.
    const qsizetype head =
        4095 -
        storeLine(paths, QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService, {})
            .indexOf("-w \"") -
        4;
    const QString injection = QString(head, QLatin1Char('t')) + tail;
    // As the tool would run the line the helper once wrote.
    machine.security(
        {QStringLiteral("-i")},
        storeLine(paths, QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService, injection) +
            '\n');
    // If the real tool did not run the tail, the refusals below would prove nothing, so the test
    // stops.
    ASSERT_TRUE(QFileInfo::exists(marker)) << "the tail did not run: the case shows nothing";
    // Removed before the snapshot so each row checks afresh that the tail never ran.
    ASSERT_TRUE(QFile::remove(marker));
    const QMap<QString, QByteArray> before = snapshot(machine);

    // A name, options from the second setup, the expected start of stderr, and extra environment
    // for the run.
    struct Row {
        std::string name;
        HelperOptions options;
        QByteArray message;
        QProcessEnvironment extra;
    };
    std::vector<Row> rows;
    const auto add = [&](const std::string& name, const std::function<void(HelperOptions&)>& change,
                         const QByteArray& message,
                         const QProcessEnvironment& extra = QProcessEnvironment()) {
        // Client code ACME aims each row at the installed setup's accounts, so a store that
        // slipped through would change the keychain file and the snapshot.
        HelperOptions options = secondSetup();
        options.clientCode = QStringLiteral("ACME");
        change(options);
        rows.push_back({name, options, message, extra});
    };
    // Lengths are counted in bytes whatever the locale.
    QProcessEnvironment utf8;
    // In a UTF-8 locale bash counts characters, not bytes, so only a byte count rejects the row
    // that uses it.
    utf8.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Tab, carriage return, escape and delete, each tried in the password, the token from a file
    // and by hand, the client code and the user: 20 rows.
    const std::pair<const char*, char> controls[] = {
        {"tab", '\t'}, {"carriage return", '\r'}, {"escape", '\x1b'}, {"delete", '\x7f'}};
    for (const auto& [name, c] : controls) {
        const QString ch(QChar::fromLatin1(c));
        add(
            std::string("password with a ") + name,
            [&](HelperOptions& o) {
                o.password = QStringLiteral("pa") + ch + QStringLiteral("ss");
            },
            "ERROR: --bimcloud-pass-file: the BIMcloud password holds a control character");
        add(
            std::string("token with a ") + name,
            [&](HelperOptions& o) { o.token = QStringLiteral("tok") + ch; },
            "ERROR: --collector-token-file: the collector token holds a control character");
        add(
            std::string("token by hand with a ") + name,
            [&](HelperOptions& o) {
                o.secretsInFiles = false;
                o.token = ch + QStringLiteral("tok");
            },
            "ERROR: --collector-token: the collector token holds a control character");
        add(
            std::string("client code with a ") + name,
            [&](HelperOptions& o) {
                o.clientCode = QStringLiteral("AC") + ch + QStringLiteral("ME");
            },
            "ERROR: --client-code holds a control character");
        add(
            std::string("user with a ") + name,
            [&](HelperOptions& o) { o.user = QStringLiteral("svc") + ch; },
            "ERROR: --bimcloud-user holds a control character");
    }
    add(
        "password with a line feed",
        [](HelperOptions& o) { o.password = QStringLiteral("pa\nss"); },
        "ERROR: --bimcloud-pass-file: the BIMcloud password holds a control character");
    add(
        "endpoint with a line feed",
        [](HelperOptions& o) { o.endpoint = QStringLiteral("https://portal.example/\nx"); },
        "ERROR: --ingest-endpoint holds a control character");
    add(
        "password of 5000 bytes, by hand",
        [](HelperOptions& o) {
            o.secretsInFiles = false;
            o.password = QString(5000, QLatin1Char('p'));
        },
        "ERROR: --bimcloud-pass: the BIMcloud password is too long for the System keychain");
    // One byte over the 4000-byte line that longestPassword fills.
    add(
        "password one byte longer than fits",
        [&](HelperOptions& o) { o.password = longestPassword(paths) + QLatin1Char('p'); },
        "ERROR: --bimcloud-pass-file: the BIMcloud password is too long for the System keychain");
    add(
        "non-ASCII password one byte longer than fits, in a UTF-8 locale",
        [&](HelperOptions& o) {
            // bytes is one over the fitting length; ü takes two UTF-8 bytes, so bytes/2 of them
            // plus a p when bytes is odd make exactly that many bytes in about half as many
            // characters: 3850 gives 1925 ü and no p.
            const qsizetype bytes = longestPassword(paths).size() + 1;
            o.password = QString(bytes / 2, QChar(0xfc)) + QString(bytes % 2, QLatin1Char('p'));
        },
        "ERROR: --bimcloud-pass-file: the BIMcloud password is too long for the System keychain",
        utf8);
    // Each backslash is doubled on the line, so 4096 of them take 8192 bytes.
    add(
        "token of 4096 backslashes (twice that, quoted)",
        [](HelperOptions& o) { o.token = QString(4096, QLatin1Char('\\')); },
        "ERROR: --collector-token-file: the collector token is too long for the System keychain");
    // 3950 letters plus the account suffix are too long for the account word on the line.
    add(
        "client code whose keychain account is too long",
        [](HelperOptions& o) { o.clientCode = QString(3950, QLatin1Char('C')); },
        "ERROR: --client-code: the keychain account made of it (BIMCLOUD_KEYCHAIN_ACCOUNT) is too "
        "long");
    add(
        "token with a keychain command past byte 4095, by hand",
        [&](HelperOptions& o) {
            o.secretsInFiles = false;
            o.token = injection;
        },
        "ERROR: --collector-token: the collector token is too long for the System keychain");
    // The file form is added only when the injection fits the 4096-byte cap on secret files, where
    // the length check is what must catch it.
    if (injection.toUtf8().size() <= 4096)
        add(
            "token with a keychain command past byte 4095, in a file",
            [&](HelperOptions& o) { o.token = injection; },
            "ERROR: --collector-token-file: the collector token is too long for the System "
            "keychain");

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun run =
            machine.runScript(machine.helperScript(), row.options.arguments(), row.extra);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2) << run.err.constData();
        // The message must be first on stderr and the closing clause last.
        EXPECT_TRUE(run.err.startsWith(row.message)) << run.err.constData();
        EXPECT_TRUE(run.err.endsWith("; nothing was changed.\n")) << run.err.constData();
        expectNoSecretIn(run, row.options);
        EXPECT_EQ(snapshot(machine), before);
        // The marker's absence shows the tail never ran.
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

// When the keychain tool fails, the output gives its own reason, once, and
// the summary is true: an item the failed store left as it was is not
// reported as lost, and one that could not be put back is, with the tool's
// reason.
TEST_P(ScheduleHelper, KeychainFailuresGiveTheToolsReasonAndATrueSummary) {
    // The tool's failure: a reason on stderr and exit 1; the wrapper applies it to token stores
    // only.
    const QByteArray full = "echo 'security: could not write the keychain: No space left on "
                            "device' >&2; exit 1";
    const struct {
        const char* name;
        QByteArray onTokenStore; // bash run for a store under the ingest service
        // Whether the previous token must still be in the keychain afterwards.
        bool tokenPutBack;
    } cases[] = {
        {"refused, item untouched", full, true},
        {"stored, then failed; put back though the tool says it failed",
         "printf '%s\\n' \"$input\" | \"$REAL\" -i >/dev/null\n" + full, true},
        {"stored, then failed; putting back fails too",
         "[ -e \"$STATE\" ] || { touch \"$STATE\"; printf '%s\\n' \"$input\" | \"$REAL\" -i "
         ">/dev/null; }\n" +
             full,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(setup());
        const HelperOptions previous = exampleOptions();
        ASSERT_EQ(machine.applySchedule(previous.arguments()).exitCode, 0);
        const QByteArray real = shellQuote(QStringLiteral(ORBEL_SECURITY_TOOL)).toUtf8();
        QProcessEnvironment extra;
        // REAL and STATE are set for the bodies; a store naming the ingest service runs the case's
        // body, which ends in exit 1, and any other interactive input goes to the real tool.
        extra.insert(
            QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
            wrapperTool(
                machine, QStringLiteral("security"),
                "REAL=" + real + "\nSTATE=" +
                    shellQuote(machine.machine.path() + QStringLiteral("/stored-once")).toUtf8() +
                    "\nif [ \"${1:-}\" = -i ]; then\n"
                    "  input=$(cat)\n"
                    "  case $input in *'-s \"ORBEL ZEVRA Ingest\"'*)\n" +
                    c.onTokenStore +
                    "\n  esac\n"
                    "  printf '%s\\n' \"$input\" | \"$REAL\" -i\n"
                    "  exit\n"
                    "fi",
                QStringLiteral(ORBEL_SECURITY_TOOL)));
        HelperOptions next = secondSetup();
        next.clientCode = previous.clientCode;

        const ToolRun run = machine.runScript(machine.helperScript(), next.arguments(), extra);
        EXPECT_EQ(run.exitCode, 1);
        const QByteArray stored = "ERROR: the collector token could not be stored in the System "
                                  "keychain: could not write the keychain: No space left on "
                                  "device.\n";
        // The store's reason appears once; a second "No space" appears only when the restore fails
        // and reports it too.
        EXPECT_EQ(run.err.count(stored), 1) << run.err.constData();
        EXPECT_EQ(run.err.count("No space left on device"), c.tokenPutBack ? 1 : 2)
            << run.err.constData();
        const QByteArray notRestored = "ERROR: could not restore the previous collector token "
                                       "(ORBEL ZEVRA Ingest, ACME@orbel-zevra-ingest): could not "
                                       "write the keychain: No space left on device.\n";
        // The restore message names service and account with the tool's reason and appears only
        // when the token was not put back; "Nothing was changed" appears only when it was.
        EXPECT_EQ(run.err.contains(notRestored), !c.tokenPutBack) << run.err.constData();
        EXPECT_EQ(run.err.contains("Nothing was changed"), c.tokenPutBack) << run.err.constData();
        // The password store went through and was put back, so it must not be reported as lost;
        // the check below finds the previous password.
        EXPECT_FALSE(run.err.contains("could not restore the previous BIMcloud password"));
        expectNoSecretIn(run, next);
        expectNoSecretIn(run, previous);
        EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-bimcloud-sources"),
                                       kBimcloudService),
                  previous.password.toUtf8());
        if (c.tokenPutBack) {
            EXPECT_EQ(
                machine.systemSecret(QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService),
                previous.token.toUtf8());
        }
    }
}

// The helper installs or updates a schedule only where its scheduler runs.
// Where it does not, neither form changes anything (the previous files,
// schedule and keychain items stay byte for byte, on a fresh machine nothing
// is written) and the one line on standard error says what to install or
// start, with exit status 4.
const char kCronRefusal[] =
    "ERROR: no cron daemon is running on this machine, so a cron entry would never start the "
    "collector; nothing was changed. Install and start a cron daemon (on Debian: the cron "
    "package, \"apt-get install cron\", then \"service cron start\") and try again.\n";
// Both refusals point to a cron daemon, the scheduler the helper looks for where systemd is not
// the init.
const char kSystemdRefusal[] =
    "ERROR: systemd is not running as the init system of this machine, so a systemd timer "
    "would never start the collector; nothing was changed. Install and start a cron daemon (on "
    "Debian: the cron package, \"apt-get install cron\", then \"service cron start\") and try "
    "again.\n";
const struct SchedulerCheckCase {
    const char* name;
    const char* scheduler;
    bool setUpBefore; // the first setup installed (with the scheduler running)
    bool timeOnly;    // the run: a time-only update, else the second setup
    // Value of ORBEL_ZEVRA_SCHEDULER_RUNNING, which tells the helper whether the scheduler runs.
    const char* running;
    const char* refusal; // all of standard error; nullptr: the run goes ahead
    // Text stdout must contain when the run goes ahead; the time-only message matches 06:30 every
    // 4 hours.
    const char* installed;
} kSchedulerCheckCases[] = {
    {"cron stopped, full setup", "cron", true, false, "no", kCronRefusal, nullptr},
    {"cron stopped, time only", "cron", true, true, "no", kCronRefusal, nullptr},
    {"cron stopped, fresh machine", "cron", false, false, "no", kCronRefusal, nullptr},
    {"systemd not the init, full setup", "systemd", true, false, "no", kSystemdRefusal, nullptr},
    {"systemd not the init, time only", "systemd", true, true, "no", kSystemdRefusal, nullptr},
    {"cron running, full setup", "cron", true, false, "yes", nullptr,
     "Schedule installed: cron entry "},
    {"systemd running, time only", "systemd", true, true, "yes", nullptr,
     "Schedule updated: systemd timer orbel-zevra-collector-full.timer, every 4 hours from "
     "06:30.\n"},
};

// Parameter: a compatibility level and an index into kSchedulerCheckCases.
class SchedulerCheck : public ::testing::TestWithParam<BashCompatCase> {};

INSTANTIATE_TEST_SUITE_P(
    BashCompat, SchedulerCheck,
    ::testing::Combine(::testing::ValuesIn(kBashCompatLevels),
                       ::testing::Range<size_t>(0, std::size(kSchedulerCheckCases))),
    bashCompatCaseName);

TEST_P(SchedulerCheck, NoScheduleIsReportedThatWouldNotRun) {
    const SchedulerCheckCase& c = kSchedulerCheckCases[std::get<1>(GetParam())];
    SCOPED_TRACE(c.name);
    ProductMachine machine(QString::fromLatin1(c.scheduler),
                           QString::fromLatin1(std::get<0>(GetParam())));
    const HelperOptions previous = firstSetup();
    if (c.setUpBefore) {
        ASSERT_EQ(machine.applySchedule(previous.arguments()).exitCode, 0);
    }
    // snapshotOf takes a folder, here the machine root.
    const QMap<QString, QByteArray> before = snapshotOf(machine.root());

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("ORBEL_ZEVRA_SCHEDULER_RUNNING"), QString::fromLatin1(c.running));
    const HelperOptions next = secondSetup();
    // Time only asks for 06:30 every 4 hours; otherwise the second setup.
    const ToolRun run =
        machine.runScript(machine.helperScript(),
                          c.timeOnly ? timeOnlyArguments(QStringLiteral("6"), QStringLiteral("30"),
                                                         QStringLiteral("4"))
                                     : next.arguments(),
                          extra);
    ASSERT_TRUE(run.finished);
    expectNoSecretIn(run, next);
    if (c.refusal == nullptr) {
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
        EXPECT_TRUE(run.out.contains(c.installed)) << run.out.constData();
        // A run that goes ahead must change something below the root.
        EXPECT_NE(snapshotOf(machine.root()), before);
        return;
    }
    // Exit 4, the exact refusal as all of stderr and nothing on stdout.
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err, QByteArray(c.refusal));
    EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
    EXPECT_EQ(snapshotOf(machine.root()), before);
    // No temporary may be left; a fresh machine must also keep no product entry.
    EXPECT_TRUE(temporariesLeft(machine).isEmpty());
    if (c.setUpBefore) {
        EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-bimcloud-sources"),
                                       kBimcloudService),
                  previous.password.toUtf8());
        EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService),
                  previous.token.toUtf8());
    } else {
        EXPECT_TRUE(productEntriesLeft(machine).isEmpty());
    }
    EXPECT_FALSE(machine.systemSecret(QStringLiteral("BETA@orbel-zevra-ingest"), kIngestService));
}

// Without a scheduler named by a test, the helper looks at the machine itself:
// where systemd is not the init, a process named cron is the cron daemon that
// runs the entry, and without one the helper refuses. The stand-in daemon is
// a copy of sleep under that name.
TEST(ScheduleHelperRun, LooksForARunningCronDaemonOnTheMachine) {
    // /run/systemd/system is a folder only when systemd is the init; there the helper picks the
    // timer and never looks for cron.
    if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir())
        GTEST_SKIP() << "systemd is the init here: the helper uses its timer";
    // comm= prints each process's command name, one per line, with no header.
    const ToolRun names = runTool(QStringLiteral("ps"), {QStringLiteral("-A"), QStringLiteral("-o"),
                                                         QStringLiteral("comm=")});
    ASSERT_EQ(names.exitCode, 0);
    const QList<QByteArray> running = names.out.split('\n');
    // A cron daemon already running would make the first, refused run succeed.
    if (running.contains("cron") || running.contains("crond"))
        GTEST_SKIP() << "a cron daemon already runs on this machine";

    for (const char* compat : kBashCompatLevels) {
        SCOPED_TRACE(*compat ? compat : "native");
        // An empty scheduler leaves the choice to the helper's look at the machine.
        ProductMachine machine(MachineSetup{QString(), QString::fromLatin1(compat)});
        const ToolRun refused = machine.applySchedule(firstSetup().arguments());
        EXPECT_EQ(refused.exitCode, 4) << refused.err.constData();
        EXPECT_EQ(refused.err, QByteArray(kCronRefusal));
        EXPECT_TRUE(productEntriesLeft(machine).isEmpty());

        // A copy of sleep under the name cron appears in the process list as cron; it sleeps 60 s,
        // longer than the setup, and is killed afterwards.
        const QString daemon = machine.machine.path() + QStringLiteral("/bin/cron");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(daemon).path()));
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), daemon));
        QProcess cron;
        cron.start(daemon, {QStringLiteral("60")});
        ASSERT_TRUE(cron.waitForStarted());
        const ToolRun installed = machine.applySchedule(firstSetup().arguments());
        cron.kill();
        cron.waitForFinished();
        EXPECT_EQ(installed.exitCode, 0) << installed.err.constData();
        EXPECT_TRUE(installed.out.contains("Schedule installed: cron entry "))
            << installed.out.constData();
        EXPECT_TRUE(QFileInfo::exists(machine.underRoot(kCronFile)));
    }
}

} // namespace
