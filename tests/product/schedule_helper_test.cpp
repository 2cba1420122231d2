#include "ProductMachine.h"
#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "exec/AppleScriptQuote.h"
#include "exec/ShellQuote.h"
#include "sources/SourceListText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

const QString kBimcloudService = QStringLiteral("ORBEL ZEVRA Collector");
const QString kIngestService = QStringLiteral("ORBEL ZEVRA Ingest");
const QString kLauncher =
    QStringLiteral("/Library/Application Support/ORBEL ZEVRA Collector/run-scheduled-collector");

QList<MonitoredSource> exampleSources() {
    return {
        {QStringLiteral("bimcloud_local"), QStringLiteral("HQ \"north\" \\ wing"),
         QStringLiteral("http://bimcloud.example.com"), QStringLiteral("28000")},
        {QStringLiteral("bimcloud_saas"), QStringLiteral("-"),
         QStringLiteral("https://acme.bimcloud.com"), QStringLiteral("-")},
    };
}

HelperOptions exampleOptions() {
    HelperOptions options;
    options.sourcesBase64 = sourceListBase64(exampleSources());
    return options;
}

QStringList linesOf(const QString& path) {
    return QString::fromUtf8(readAllBytes(path)).split(QLatin1Char('\n'));
}

// Every file below the root with its bytes.
QMap<QString, QByteArray> snapshot(const ProductMachine& machine) {
    QMap<QString, QByteArray> files;
    for (const QString& entry : machine.entries()) {
        const QString path = machine.root() + QLatin1Char('/') + entry;
        if (QFileInfo(path).isFile())
            files.insert(entry, readAllBytes(path));
    }
    return files;
}

void expectNoSecretIn(const ToolRun& run, const HelperOptions& options) {
    for (const QByteArray& stream : {run.out, run.err}) {
        EXPECT_FALSE(stream.contains(options.password.toUtf8())) << stream.constData();
        EXPECT_FALSE(stream.contains("pa'ss")) << stream.constData();
        EXPECT_FALSE(stream.contains(options.token.toUtf8())) << stream.constData();
        EXPECT_FALSE(stream.contains("tok'en")) << stream.constData();
    }
}

TEST(ScheduleHelper, FullSetupWritesConfigurationKeychainAndTimer) {
    ProductMachine machine;
    HelperOptions options = exampleOptions();
    options.hour = QStringLiteral("8");
    options.minute = QStringLiteral("05");
    options.interval = QStringLiteral("3");
    const ToolRun run = machine.applySchedule(options.arguments());
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
    EXPECT_TRUE(run.out.contains("Stored the BIMcloud password in the System keychain"));
    EXPECT_TRUE(run.out.contains("Schedule installed: systemd timer"));
    expectNoSecretIn(run, options);

    // What the application reads back.
    const Paths& paths = machine.paths;
    EXPECT_EQ(loadMonitoredSources(paths.machineConfigJson), exampleSources());
    EXPECT_TRUE(configContainsHttpsIngest(paths.machineConfigJson));
    EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("CLIENT_CODE")),
              QStringLiteral("ACME"));
    EXPECT_EQ(envValue(paths.machineSettingsEnv, QStringLiteral("BIMCLOUD_USER")), options.user);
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
    EXPECT_EQ(QFileInfo(paths.systemKeychain).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                   QFileDevice::WriteOther),
              QFileDevice::Permissions());

    const QString timer =
        machine.underRoot(QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.timer"));
    const QString service =
        machine.underRoot(QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.service"));
    EXPECT_TRUE(
        linesOf(timer).contains(QStringLiteral("OnCalendar=*-*-* 02,05,08,11,14,17,20,23:05:00")));
    EXPECT_TRUE(linesOf(timer).contains(QStringLiteral("Unit=orbel-zevra-collector-full.service")));
    EXPECT_TRUE(linesOf(service).contains(QStringLiteral("ExecStart=/bin/bash \"") +
                                          machine.underRoot(kLauncher) + QLatin1Char('"')));

    // Only the keychain holds the secrets.
    for (const QString& entry : machine.entries()) {
        if (entry.endsWith(QLatin1String("System.keychain")))
            continue;
        const QByteArray bytes = readAllBytes(machine.root() + QLatin1Char('/') + entry);
        EXPECT_FALSE(bytes.contains("pa'ss")) << entry.toStdString();
        EXPECT_FALSE(bytes.contains("tok'en")) << entry.toStdString();
    }

    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (!analyze.isEmpty()) {
        const ToolRun verify = runTool(analyze, {QStringLiteral("verify"), timer, service});
        EXPECT_EQ(verify.exitCode, 0) << verify.err.constData();
    }
}

// The launcher the schedule runs hands the collector its configuration and
// both secrets, read from the System keychain exactly as stored.
TEST(ScheduleHelper, LauncherRunsTheCollectorWithTheStoredSecrets) {
    ProductMachine machine;
    const HelperOptions options = exampleOptions();
    ASSERT_EQ(machine.applySchedule(options.arguments()).exitCode, 0);
    const QString seen = machine.machine.path() + QStringLiteral("/seen");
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
    const QString launcher = machine.underRoot(kLauncher);

    ToolRun run = runTool(QStringLiteral("/bin/bash"), {launcher});
    EXPECT_EQ(run.exitCode, 4) << run.err.constData();
    EXPECT_EQ(readAllBytes(seen + "-args"), machine.paths.machineConfigJson.toUtf8());
    EXPECT_EQ(readAllBytes(seen + "-password"), options.password.toUtf8());
    EXPECT_EQ(readAllBytes(seen + "-token"), options.token.toUtf8());

    // Without its token the collector is not started.
    QFile::remove(seen + "-args");
    ASSERT_EQ(machine
                  .security({QStringLiteral("delete-generic-password"), QStringLiteral("-a"),
                             QStringLiteral("ACME@orbel-zevra-ingest"), QStringLiteral("-s"),
                             kIngestService, machine.paths.systemKeychain})
                  .exitCode,
              0);
    run = runTool(QStringLiteral("/bin/bash"), {launcher});
    EXPECT_EQ(run.exitCode, 78);
    EXPECT_TRUE(run.err.contains("collector token")) << run.err.constData();
    EXPECT_FALSE(QFileInfo::exists(seen + "-args"));
}

// The way the application runs the helper: its argument text of shellQuote
// words inside the repair script, inside an AppleScript literal, through the
// AppleScript runner's test double. The helper is missing, so the script puts
// it back from the template first; every value arrives exactly.
TEST(ScheduleHelper, RunsThroughTheApplicationsPrivilegedCommand) {
    ProductMachine machine;
    const Paths& paths = machine.paths;
    machine.machine.write(paths.helperTemplate, readAllBytes(helperTemplatePath()));
    QDir().mkpath(QFileInfo(paths.scheduleHelper).path());
    const HelperOptions options = exampleOptions();
    QStringList words;
    for (const QString& argument : options.arguments())
        words << shellQuote(argument);
    const QString command = scheduleApplyScript(paths.scheduleHelper, paths.helperTemplate,
                                                words.join(QLatin1Char(' ')));
    QProcessEnvironment env = machine.environment();
    const QString log = machine.machine.path() + QStringLiteral("/privileged.log");
    env.insert(QStringLiteral("ORBEL_ZEVRA_PRIVILEGED_LOG"), log);

    const ToolRun run =
        runTool(QStringLiteral(ORBEL_OSASCRIPT_DOUBLE),
                {QStringLiteral("-e"), administratorStatement(command)}, QByteArray(), env);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    expectNoSecretIn(run, options);
    EXPECT_EQ(readAllBytes(paths.scheduleHelper), readAllBytes(helperTemplatePath()));
    EXPECT_TRUE(QFileInfo(paths.scheduleHelper).isExecutable());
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
TEST(ScheduleHelper, TimeOnlyRewritesOnlyTheScheduleTime) {
    const struct {
        const char* scheduler;
        const char* hour;
        const char* minute;
        const char* interval;
        const char* file;
        const char* timeLineStart; // lines that carry the time start with this
        QStringList expected;      // with %ROOT% for the test root
    } cases[] = {
        {"systemd",
         "8",
         "5",
         "3",
         "/etc/systemd/system/orbel-zevra-collector-full.timer",
         "OnCalendar=",
         {QStringLiteral("OnCalendar=*-*-* 02,05,08,11,14,17,20,23:05:00")}},
        {"systemd",
         "23",
         "59",
         "daily",
         "/etc/systemd/system/orbel-zevra-collector-full.timer",
         "OnCalendar=",
         {QStringLiteral("OnCalendar=*-*-* 23:59:00")}},
        {"systemd",
         "07",
         "30",
         "24",
         "/etc/systemd/system/orbel-zevra-collector-full.timer",
         "OnCalendar=",
         {QStringLiteral("OnCalendar=*-*-* 07:30:00")}},
        {"systemd",
         "0",
         "00",
         "1",
         "/etc/systemd/system/orbel-zevra-collector-full.timer",
         "OnCalendar=",
         {QStringLiteral("OnCalendar=*-*-* 00,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16,17,"
                         "18,19,20,21,22,23:00:00")}},
        {"cron",
         "8",
         "5",
         "12",
         "/etc/cron.d/orbel-zevra-collector-full",
         "5 ",
         {QStringLiteral("5 8,20 * * * root /bin/bash '%ROOT%/Library/Application Support/ORBEL "
                         "ZEVRA Collector/run-scheduled-collector' "
                         ">>'%ROOT%/var/log/orbel-zevra-collector-full.log' 2>&1")}},
        {"cron",
         "13",
         "0",
         "2",
         "/etc/cron.d/orbel-zevra-collector-full",
         "0 ",
         {QStringLiteral("0 1,3,5,7,9,11,13,15,17,19,21,23 * * * root /bin/bash "
                         "'%ROOT%/Library/Application Support/ORBEL ZEVRA "
                         "Collector/run-scheduled-collector' "
                         ">>'%ROOT%/var/log/orbel-zevra-collector-full.log' 2>&1")}},
        {"launchd",
         "7",
         "30",
         "12",
         "/Library/LaunchDaemons/com.orbelzevra.collector-full.plist",
         "    <dict><key>Hour</key>",
         {QStringLiteral("    <dict><key>Hour</key><integer>7</integer><key>Minute</key><integer>30"
                         "</integer></dict>"),
          QStringLiteral("    <dict><key>Hour</key><integer>19</integer><key>Minute</key>"
                         "<integer>30</integer></dict>")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheduler) + " " + c.hour + ":" + c.minute + " / " + c.interval);
        ProductMachine machine(QString::fromLatin1(c.scheduler));
        ASSERT_EQ(machine.applySchedule(exampleOptions().arguments()).exitCode, 0);
        const QString scheduleFile = machine.underRoot(QString::fromLatin1(c.file));
        const QString relativeScheduleFile = QString::fromLatin1(c.file).mid(1);
        QMap<QString, QByteArray> before = snapshot(machine);
        ASSERT_TRUE(before.contains(relativeScheduleFile));

        const ToolRun run = machine.applySchedule(
            {QStringLiteral("--hour"), QString::fromLatin1(c.hour), QStringLiteral("--minute"),
             QString::fromLatin1(c.minute), QStringLiteral("--interval-hours"),
             QString::fromLatin1(c.interval), QStringLiteral("--time-only")});
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(run.out.contains("Schedule updated")) << run.out.constData();

        QStringList timeLines;
        for (const QString& line : linesOf(scheduleFile))
            if (line.startsWith(QString::fromLatin1(c.timeLineStart)))
                timeLines << line;
        QStringList expected;
        for (const QString& line : c.expected)
            expected << QString(line).replace(QStringLiteral("%ROOT%"), machine.root());
        EXPECT_EQ(timeLines, expected);

        QMap<QString, QByteArray> after = snapshot(machine);
        before.remove(relativeScheduleFile);
        after.remove(relativeScheduleFile);
        EXPECT_EQ(after, before);
    }
}

TEST(ScheduleHelper, TimeOnlyNeedsAnInstalledSchedule) {
    for (const char* scheduler : {"systemd", "cron", "launchd"}) {
        SCOPED_TRACE(scheduler);
        ProductMachine machine(QString::fromLatin1(scheduler));
        const ToolRun run = machine.applySchedule(
            {QStringLiteral("--hour"), QStringLiteral("8"), QStringLiteral("--minute"),
             QStringLiteral("15"), QStringLiteral("--interval-hours"), QStringLiteral("24"),
             QStringLiteral("--time-only")});
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_TRUE(run.err.contains("no schedule is installed")) << run.err.constData();
        EXPECT_EQ(machine.entries(), QStringList());
    }
}

// A malformed command line is refused before anything is written, and the
// refusal never repeats a secret.
TEST(ScheduleHelper, RejectsMalformedCommandLinesWritingNothing) {
    const HelperOptions good = exampleOptions();
    const auto with = [&](auto change) {
        HelperOptions options = good;
        change(options);
        return options.arguments();
    };
    const auto without = [&](const QString& option) {
        QStringList args = good.arguments();
        const qsizetype at = args.indexOf(option);
        args.remove(at, 2);
        return args;
    };
    const QStringList timeOnly = {QStringLiteral("--hour"),           QStringLiteral("8"),
                                  QStringLiteral("--minute"),         QStringLiteral("15"),
                                  QStringLiteral("--interval-hours"), QStringLiteral("24"),
                                  QStringLiteral("--time-only")};
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
    } cases[] = {
        {"no arguments", {}, 2},
        {"unknown option", good.arguments() << QStringLiteral("--colour") << QStringLiteral("red"),
         2},
        {"stray word", good.arguments() << QStringLiteral("stray-word"), 2},
        {"option twice", good.arguments() << QStringLiteral("--hour") << QStringLiteral("9"), 2},
        {"missing value", good.arguments().mid(0, good.arguments().size() - 1), 2},
        {"missing token", without(QStringLiteral("--collector-token")), 2},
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
        {"empty client code", with([](HelperOptions& o) { o.clientCode = QString(); }), 2},
        {"plain http endpoint",
         with([](HelperOptions& o) { o.endpoint = QStringLiteral("http://portal.example/x"); }), 2},
        {"time only with a full option",
         QStringList(timeOnly) << QStringLiteral("--client-code") << QStringLiteral("ACME"), 2},
        {"time only twice", QStringList(timeOnly) << QStringLiteral("--time-only"), 2},
        {"sources not Base64",
         with([](HelperOptions& o) { o.sourcesBase64 = QStringLiteral("not base64!"); }), 1},
        {"source rejected", with([](HelperOptions& o) {
             o.sourcesBase64 = QString::fromLatin1(
                 QByteArrayLiteral("bimcloud_saas|-|https://acme.example.org|-").toBase64());
         }),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine;
        const ToolRun run = machine.applySchedule(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains("ERROR: ")) << run.err.constData();
        EXPECT_FALSE(run.err.contains("stray-word"));
        expectNoSecretIn(run, good);
        EXPECT_EQ(machine.entries(), QStringList());
    }
}

} // namespace
