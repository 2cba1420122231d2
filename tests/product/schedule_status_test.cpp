// `orbel-zevra --status --json` of the real program against stand-in
// machines set up by the real schedule helper, one state of the scheduled
// setup per case: what it reports, its exit status, and that its answer
// follows docs/schedule-status.schema.json (python3-jsonschema).
#include "ProductMachine.h"
#include "config/SavedSettings.h"
#include "sources/SourceListText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <utime.h>

namespace {

// One run of the status command.
struct StatusAnswer {
    // Stays -1 until status() copies the exit code of the finished run into it.
    int exitCode = -1;
    QByteArray out;
    // Parsed from out; it is an empty object when the output is not a JSON object, as with text
    // mode or a usage error.
    QJsonObject json;
    // The "code" of each entry in "problems", in the order the program listed them. Cases compare
    // the whole list, so both order and count matter.
    QStringList codes;
};

// Wraps one ProductMachine built for a given scheduler kind. setUp, writeRecord, write and age
// shape its files, and status() runs the real program against them.
class StatusMachine {
  public:
    explicit StatusMachine(const QString& scheduler) : machine(scheduler) {}

    // Installs the schedule with the real helper (daily at 08:15) and a collector.
    void setUp(bool withCollector = true, const QString& password = QString()) {
        HelperOptions options;
        // The password is set only when one is given, so setUp() with no argument keeps the
        // helper's default.
        if (!password.isEmpty())
            options.password = password;
        // A single source row goes to the helper as base64 of the source list text.
        options.sourcesBase64 = sourceListBase64(
            {{QStringLiteral("bimcloud_local"), QStringLiteral("HQ"),
              QStringLiteral("https://bimcloud.example.com"), QStringLiteral("28000")}});
        const ToolRun run = machine.applySchedule(options.arguments());
        // A failing ASSERT here only leaves setUp(). The case loop notices it through
        // HasFatalFailure().
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        // With withCollector false, collectorBin never exists, which the "collector missing" case
        // needs. The "not executable" case writes the same path without the trailing true.
        if (withCollector)
            machine.machine.write(machine.paths.collectorBin, "#!/bin/sh\nexit 0\n", true);
    }

    // A record of a run that started `ago` seconds before now.
    void writeRecord(const QString& meaning, const QString& delivery, int exitStatus,
                     qint64 ago = 3600,
                     const QJsonObject& sources = QJsonObject{{"ok", 3}, {"dns", 1}}) {
        // For example, ago = 3600 gives a start one hour back and an end 41 seconds after that.
        // The stale case passes 3 * kDay = 259200.
        const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-ago);
        // a_later_field is not a field the record needs. The "last run delivered" case expects it
        // to come back unchanged inside last_run.
        const QJsonObject record{
            {"record_version", 1},
            {"started", started.toString(Qt::ISODate)},
            {"ended", started.addSecs(41).toString(Qt::ISODate)},
            {"exit_status", exitStatus},
            {"meaning", meaning},
            {"delivery", delivery},
            {"audit_id", "4f1c2a9e-0000-4000-8000-000000000001"},
            {"sources", sources},
            {"a_later_field", "kept"},
        };
        write(machine.paths.lastRunRecord, QJsonDocument(record).toJson(QJsonDocument::Compact));
    }

    void write(const QString& path, const QByteArray& bytes) const {
        // The machine's write returns an empty value on failure; the assert names the path that
        // could not be written.
        ASSERT_FALSE(machine.machine.write(path, bytes).isEmpty()) << path.toStdString();
    }

    // Gives a file the modification time of `ago` seconds before now.
    static void age(const QString& path, qint64 ago) {
        // Both the access time and the modification time become now minus ago seconds. The "three
        // intervals, never run" case uses this to make the cron entry look old.
        const time_t then = static_cast<time_t>(QDateTime::currentSecsSinceEpoch() - ago);
        const utimbuf times{then, then};
        // encodeName gives the path in the local file name encoding that utime() expects; utime()
        // returns 0 on success.
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
    }

    StatusAnswer status(const QStringList& extraVariables = {}, bool json = true) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the program at this machine's root and home, so it never reads the real system's
        // setup.
        env.insert(QStringLiteral("ORBEL_ZEVRA_ROOT"), machine.root());
        env.insert(QStringLiteral("HOME"), machine.machine.home());
        env.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
                   machine.machine.standIns().security);
        // Every run counts as an administrator unless extraVariables overrides it, as the "not an
        // administrator" case does.
        env.insert(QStringLiteral("ORBEL_ZEVRA_ADMINISTRATOR"), QStringLiteral("yes"));
        // Removed so the program decides for itself whether the scheduler runs; only the
        // "scheduler stopped" case sets it, to no.
        env.remove(QStringLiteral("ORBEL_ZEVRA_SCHEDULER_RUNNING"));
        // With these removed, the program runs with no graphical display available.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Each entry is NAME=value. The name is the text before the first '=' and the value is
        // everything after it, so "A=b=c" sets A to "b=c". An entry with no '=' sets an empty
        // value.
        for (const QString& variable : extraVariables)
            env.insert(variable.section(QLatin1Char('='), 0, 0),
                       variable.section(QLatin1Char('='), 1));
        QStringList arguments{QStringLiteral("--status")};
        if (json)
            arguments << QStringLiteral("--json");
        // The program's stdout is kept whole, both for the JSON parse below and for the schema
        // check.
        const ToolRun run = runTool(QStringLiteral(ORBEL_APP_BIN), arguments, {}, env);
        StatusAnswer answer;
        answer.exitCode = run.exitCode;
        answer.out = run.out;
        answer.json = QJsonDocument::fromJson(run.out).object();
        // Missing "problems" yields an empty array and so an empty codes list, which is what the
        // cases with no problems expect.
        for (const QJsonValue problem : answer.json.value("problems").toArray())
            answer.codes << problem.toObject().value("code").toString();
        return answer;
    }

    // Public so that cases and tests can reach the machine's paths directly.
    ProductMachine machine;
};

// Runs the validator over one answer; its output, empty when valid.
QString schemaErrors(const QByteArray& json) {
    // The temporary directory, and the file in it, are deleted when the function returns, after
    // the validator has run.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("status.json"));
    QFile out(file);
    // A short write counts as failure. The returned message is non-empty, so the caller's
    // EXPECT_EQ against an empty string fails.
    if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size())
        return QStringLiteral("cannot write %1").arg(file);
    out.close();
    const ToolRun run =
        runTool(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(ORBEL_JSON_VALIDATOR), QStringLiteral(ORBEL_STATUS_SCHEMA), file});
    // Any non-zero exit from the validator returns its stdout followed by its stderr, so the
    // failure shows why the answer broke the schema.
    return run.exitCode == 0 ? QString() : QString::fromUtf8(run.out + run.err);
}

// 86400 seconds. Both stale cases use three of these, and next_run must fall within one.
const qint64 kDay = 24 * 3600;

// variables are extra environment entries for status(). exitCode must match both the process exit
// and the JSON "exit_status". codes is the exact problem list. check is optional and inspects
// further fields.
struct StatusCase {
    const char* name;
    const char* scheduler;
    std::function<void(StatusMachine&)> make;
    QStringList variables;
    int exitCode;
    QStringList codes;
    std::function<void(const QJsonObject&)> check;
};

} // namespace

TEST(ScheduleStatusTest, EachStateOfTheScheduledSetupThroughTheRealProgram) {
    const StatusCase cases[] = {
        {"never set up",
         "cron",
         [](StatusMachine&) {},
         {},
         3,
         {"not_installed"},
         [](const QJsonObject& s) {
             // With nothing installed, every scheduler field is null and the spool count is 0.
             EXPECT_EQ(s.value("installed"), QJsonValue(false));
             EXPECT_TRUE(s.value("scheduler").isNull());
             EXPECT_TRUE(s.value("next_run").isNull());
             EXPECT_TRUE(s.value("last_run").isNull());
             EXPECT_EQ(s.value("spool"), QJsonValue(0));
         }},
        {"set up and never run",
         "cron",
         [](StatusMachine& m) { m.setUp(); },
         {},
         0,
         {},
         [](const QJsonObject& s) {
             EXPECT_EQ(s.value("installed"), QJsonValue(true));
             EXPECT_EQ(s.value("scheduler"), QJsonValue("cron"));
             EXPECT_EQ(s.value("scheduler_running"), QJsonValue(true));
             EXPECT_EQ(s.value("schedule").toObject().value("text"), QJsonValue("daily at 08:15"));
             // next_run must parse as an ISO date, fall at 08:15 local time, and lie within (0,
             // kDay] from now. If it is 09:00 now, the next run is tomorrow at 08:15, 83700
             // seconds ahead.
             const QDateTime next =
                 QDateTime::fromString(s.value("next_run").toString(), Qt::ISODate);
             ASSERT_TRUE(next.isValid()) << s.value("next_run").toString().toStdString();
             const QDateTime local = next.toLocalTime();
             EXPECT_EQ(local.time(), QTime(8, 15));
             const qint64 ahead = QDateTime::currentDateTimeUtc().secsTo(next);
             EXPECT_GT(ahead, 0);
             EXPECT_LE(ahead, kDay);
             EXPECT_TRUE(s.value("last_run").isNull());
         }},
        {"set up with systemd, never run",
         "systemd",
         [](StatusMachine& m) { m.setUp(); },
         {},
         0,
         {},
         [](const QJsonObject& s) {
             EXPECT_EQ(s.value("scheduler"), QJsonValue("systemd"));
             // The systemd schedule is reported through the timer unit file under the machine's
             // root.
             EXPECT_TRUE(s.value("schedule_file")
                             .toString()
                             .endsWith("/etc/systemd/system/orbel-zevra-collector-full.timer"));
             EXPECT_EQ(s.value("schedule").toObject().value("text"), QJsonValue("daily at 08:15"));
             EXPECT_FALSE(s.value("next_run").isNull());
         }},
        {"last run delivered",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             m.writeRecord("delivered", "delivered", 0);
         },
         {},
         0,
         {},
         [](const QJsonObject& s) {
             const QJsonObject run = s.value("last_run").toObject();
             EXPECT_EQ(run.value("meaning"), QJsonValue("delivered"));
             EXPECT_EQ(run.value("sources").toObject().value("ok"), QJsonValue(3));
             EXPECT_EQ(run.value("a_later_field"), QJsonValue("kept"));
         }},
        {"last run delivered without a SaaS tenant's sign-in",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             // A delivered run with signin_needed = 2 still ends with exit 6. The problem text
             // counts those 2 tenants.
             m.writeRecord("delivered", "delivered", 0, 3600,
                           QJsonObject{{"ok", 1}, {"signin_needed", 2}});
         },
         {},
         6,
         {"saas_signin_needed"},
         [](const QJsonObject& s) {
             EXPECT_TRUE(s.value("problems")[0]["text"].toString().contains(
                 "could not sign in to 2 BIMcloud SaaS tenants"));
         }},
        {"last run spooled",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             m.writeRecord("spooled", "spooled", 4);
             // A single file in the machine spool makes "spool" equal 1 and gives spool_oldest a
             // value.
             m.write(
                 joinPath(m.machine.paths.machineSpoolDir, "audit-20261216T093000000Z-1-1.json"),
                 "{}");
         },
         {},
         6,
         {"last_run_failed", "spool_waiting"},
         [](const QJsonObject& s) {
             EXPECT_EQ(s.value("last_run").toObject().value("delivery"), QJsonValue("spooled"));
             EXPECT_EQ(s.value("spool"), QJsonValue(1));
             EXPECT_FALSE(s.value("spool_oldest").isNull());
             EXPECT_TRUE(s.value("problems")
                             .toArray()
                             .at(0)
                             .toObject()
                             .value("text")
                             .toString()
                             .contains("waits in the spool"));
         }},
        {"collector missing",
         "cron",
         [](StatusMachine& m) { m.setUp(false); },
         {},
         4,
         {"collector_missing"},
         {}},
        {"collector not executable",
         "cron",
         [](StatusMachine& m) {
             m.setUp(false);
             // The collector exists but was written without the executable flag.
             m.write(m.machine.paths.collectorBin, "#!/bin/sh\n");
         },
         {},
         4,
         {"collector_not_executable"},
         {}},
        {"config invalid",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             // "sources" is a number here, which the status check reports as config_invalid.
             m.write(m.machine.paths.machineConfigJson, "{\"sources\": 7}");
         },
         {},
         4,
         {"config_invalid"},
         {}},
        {"launcher missing",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             QFile::remove(m.machine.paths.scheduledLauncher);
         },
         {},
         4,
         {"launcher_missing"},
         {}},
        {"schedule entry removed, configuration left",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             // Removing only the cron entry makes "installed" false while the other files stay in
             // place.
             QFile::remove(m.machine.paths.cronEntry);
         },
         {},
         4,
         {"schedule_entry_missing"},
         [](const QJsonObject& s) { EXPECT_EQ(s.value("installed"), QJsonValue(false)); }},
        {"keychain items whose secrets the tool prints as hex with -w",
         "cron",
         [](StatusMachine& m) { m.setUp(true, QStringLiteral("caf\u00e9 \"q\" \\ cafe")); },
         {},
         0,
         {},
         {}},
        {"keychain item missing",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             QFile file(m.machine.paths.machineSettingsEnv);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             QByteArray settings = file.readAll();
             // Renaming the item in the saved settings makes the lookup miss, so the keychain item
             // reads as missing.
             settings.replace("@orbel-zevra-ingest", "@somewhere-else");
             m.write(m.machine.paths.machineSettingsEnv, settings);
         },
         {},
         4,
         {"keychain_item_missing"},
         {}},
        {"scheduler stopped",
         "cron",
         [](StatusMachine& m) { m.setUp(); },
         {"ORBEL_ZEVRA_SCHEDULER_RUNNING=no"},
         5,
         {"scheduler_not_running"},
         [](const QJsonObject& s) {
             EXPECT_EQ(s.value("scheduler_running"), QJsonValue(false));
             // With the scheduler reported as stopped, no next run is predicted.
             EXPECT_TRUE(s.value("next_run").isNull());
         }},
        {"stale last success",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             // A three-day-old successful run is reported as a stale last success.
             m.writeRecord("delivered", "delivered", 0, 3 * kDay);
         },
         {},
         6,
         {"stale_last_success"},
         {}},
        {"installed for three intervals, never run",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             // With no record at all, the age of the cron entry stands in for the time since the
             // last success.
             StatusMachine::age(m.machine.paths.cronEntry, 3 * kDay);
         },
         {},
         6,
         {"stale_last_success"},
         {}},
        {"record unreadable",
         "cron",
         [](StatusMachine& m) {
             m.setUp();
             // An unparsable record leaves last_run null and is reported as a problem rather than
             // an empty record.
             m.write(m.machine.paths.lastRunRecord, "not json");
         },
         {},
         6,
         {"last_run_record_invalid"},
         [](const QJsonObject& s) { EXPECT_TRUE(s.value("last_run").isNull()); }},
        {"not an administrator",
         "cron",
         [](StatusMachine& m) { m.setUp(); },
         {"ORBEL_ZEVRA_ADMINISTRATOR=no"},
         0,
         {"needs_administrator"},
         {}},
    };
    for (const StatusCase& c : cases) {
        // Labels every failure below with the case's name.
        SCOPED_TRACE(c.name);
        // Each case gets a new machine, so no state carries over between cases.
        StatusMachine machine(QString::fromLatin1(c.scheduler));
        c.make(machine);
        // Returning here skips all the remaining cases, not only the one whose setup failed.
        if (::testing::Test::HasFatalFailure())
            return;
        const StatusAnswer answer = machine.status(c.variables);
        EXPECT_EQ(answer.exitCode, c.exitCode) << answer.out.toStdString();
        EXPECT_EQ(answer.codes, c.codes) << answer.out.toStdString();
        EXPECT_EQ(answer.json.value("exit_status"), QJsonValue(c.exitCode));
        // Every answer, whatever its problems, must match the schema.
        EXPECT_EQ(schemaErrors(answer.out), QString());
        if (c.check)
            c.check(answer.json);
    }
}

// The text for people says the same, in lines, and a usage error is told.
TEST(ScheduleStatusTest, TextAnswerAndUsage) {
    StatusMachine machine(QStringLiteral("cron"));
    machine.setUp();
    machine.writeRecord("spooled", "spooled", 4);
    // Passing false drops --json, so the program prints its text for people.
    const StatusAnswer text = machine.status({}, false);
    EXPECT_EQ(text.exitCode, 6);
    const QString out = QString::fromUtf8(text.out);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Schedule: cron entry %1, daily at 08:15\n")
                                   .arg(machine.machine.paths.cronEntry)))
        << out.toStdString();
    EXPECT_TRUE(out.contains("\nScheduler: cron, running\n")) << out.toStdString();
    // The sources appear in name order, 1 dns before 3 ok, even though the record lists ok first.
    EXPECT_TRUE(out.contains(", exit status 4 (spooled), audit 4f1c2a9e-0000-4000-8000-"
                             "000000000001, sources: 1 dns, 3 ok\n"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("\nProblems:\n- The last run did not deliver its audit: delivery "
                             "failed, and the audit waits in the spool for the next run.\n"))
        << out.toStdString();

    // Called without the test environment, since an unknown option must fail with exit 1 and a
    // message on stderr before anything else is read.
    const ToolRun usage = runTool(QStringLiteral(ORBEL_APP_BIN),
                                  {QStringLiteral("--status"), QStringLiteral("--jsn")});
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_TRUE(usage.err.contains("unknown option --jsn")) << usage.err.toStdString();
}
