// A scheduled run through the real launcher, started as its scheduler starts
// it (the output appended to the scheduled log): the record it leaves, the
// lines with the time it writes, and the bound of launchd's log.
#include "BoundedRun.h"
#include "MachineChecks.h"
#include "ProductMachine.h"
#include "platform/ShellQuote.h"

#include "../collector/CollectorMachine.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kIngestService = QStringLiteral("ORBEL ZEVRA Ingest");

// Canaries: neither may appear in the record or the log.
const QString kPassword = QStringLiteral("pw CANARY-5f3a \"q\" $HOME");
const QString kToken = QStringLiteral("tok-CANARY-9b1e");

const QRegularExpression
    kUtcSeconds(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
const QRegularExpression
    kUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// The log each scheduler sends the launcher's output to (systemd's journal
// stands in as a file).
QString scheduledLog(const ProductMachine& machine, const QString& scheduler) {
    if (scheduler == QLatin1String("cron"))
        return machine.underRoot(QStringLiteral("/var/log/orbel-zevra-collector-full.log"));
    if (scheduler == QLatin1String("launchd"))
        return machine.underRoot(
            QStringLiteral("/Library/Logs/ORBEL ZEVRA Collector/scheduled.log"));
    return machine.machine.path() + QStringLiteral("/journal");
}

// Starts the launcher as cron (">>LOG 2>&1") and launchd (StandardOutPath and
// StandardErrorPath, opened for appending) do.
BoundedRun runScheduled(const ProductMachine& machine, const QString& log,
                        const QProcessEnvironment& extra = {}) {
    const QString starter = machine.machine.write(QStringLiteral("scheduler-start"),
                                                  "exec /bin/bash \"$1\" >>\"$2\" 2>&1\n", true);
    QProcessEnvironment env = machine.environment();
    env.insert(extra);
    return runWithin(starter, {machine.paths.scheduledLauncher, log}, env, 60000);
}

int modeOf(const QString& path) {
    return ownerModeOf(path).mode;
}

// The record as JSON, failing the test when it is not one JSON object.
QJsonObject recordOf(const QString& file) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(readAllBytes(file), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject()) << readAllBytes(file).constData();
    return doc.object();
}

void expectNoCanary(const QByteArray& text, const char* where) {
    EXPECT_FALSE(text.contains("CANARY")) << where << ": " << text.constData();
}

} // namespace

// The real collector, delivering to a loopback ingest (CollectorMachine), and
// the product's scripts on a stand-in machine (ProductMachine).
class ScheduledRun : public CollectorMachine {
  protected:
    enum class Collector { Real, Sleeping, Missing };
    // Sets up the machine with the canary secrets, and puts the collector in
    // place: the real one delivering to INGEST, one that sleeps, or none.
    void setUp(ProductMachine& machine, Collector collector, const QString& ingest,
               const QProcessEnvironment& hooks = {}) {
        HelperOptions options = firstSetup();
        options.password = kPassword;
        options.token = kToken;
        const ToolRun setup = machine.runScript(machine.helperScript(), options.arguments(), hooks);
        ASSERT_EQ(setup.exitCode, 0) << setup.err.constData();
        // Every setup makes the record's folder, for every user to read.
        EXPECT_EQ(modeOf(QFileInfo(machine.paths.lastRunRecord).path()), 0755);
        if (collector == Collector::Real) {
            // The real collector with this world's configuration, authority and
            // spool; it gets the launcher's arguments after the configuration.
            const QString config =
                writeConfig(ingest, {source("HQ", "https://127.0.0.1", startHttps("good"))});
            QByteArray command = "exec " +
                                 shellQuote(QStringLiteral(ORBEL_COLLECTOR_BIN)).toUtf8() + ' ' +
                                 shellQuote(config).toUtf8() + " \"$@\"";
            for (const QString& word : collectorArguments({"--retries", "0", "--timeout", "5"}))
                command += ' ' + shellQuote(word).toUtf8();
            machine.machine.write(
                machine.paths.collectorBin,
                "#!/bin/bash\n[ \"$1\" = " + shellQuote(machine.paths.machineConfigJson).toUtf8() +
                    " ] || exit 99\nshift\n" + command + "\n",
                true);
        } else if (collector == Collector::Sleeping) {
            machine.machine.write(machine.paths.collectorBin, "#!/bin/bash\nexec sleep 1000\n",
                                  true);
        }
    }
};

// Each way a run ends leaves a record: valid JSON, mode 0644 in a folder of
// 0755, the launcher's exit status with its meaning, what became of the
// audit, its id and the sources by class where the collector wrote it, and
// null/{} where the launcher did; the log has a line with the time at the
// start and at the end; no secret reaches either. The uninstall removes the
// record with its folder.
TEST_F(ScheduledRun, LeavesARecordOfEveryEnd) {
    const struct {
        const char* name;
        const char* scheduler;
        Collector collector;
        const char* ingestStatuses;
        bool tokenStored;
        int exitCode;
        const char* meaning;
        const char* delivery; // nullptr: null
        bool audited;         // the collector wrote the record: audit id and sources
        bool folderGone;      // the record's folder was removed since the setup
    } cases[] = {
        {"delivered", "cron", Collector::Real, "200", true, 0, "delivered", "delivered", true,
         false},
        {"delivered, the record's folder gone", "systemd", Collector::Real, "200", true, 0,
         "delivered", "delivered", true, true},
        {"spooled", "launchd", Collector::Real, "500", true, 4, "spooled", "spooled", true, false},
        {"token refused", "systemd", Collector::Real, "401", true, 5, "token_refused", "spooled",
         true, false},
        {"secrets missing", "cron", Collector::Real, "200", false, 78, "secrets_missing", nullptr,
         false, true},
        {"stopped by the time limit", "launchd", Collector::Sleeping, "200", true, 128 + SIGTERM,
         "stopped_time_limit", nullptr, false, false},
        {"collector missing", "systemd", Collector::Missing, "200", true, 127, "collector_missing",
         nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(QString::fromLatin1(c.scheduler));
        QProcessEnvironment hooks;
        hooks.insert(QStringLiteral("ORBEL_ZEVRA_RUN_LIMIT"), QStringLiteral("1"));
        hooks.insert(QStringLiteral("ORBEL_ZEVRA_KILL_GRACE"), QStringLiteral("10"));
        QDir(ingestDir()).removeRecursively();
        QDir(spoolDir()).removeRecursively();
        setUp(machine, c.collector, startIngest(QString::fromLatin1(c.ingestStatuses)),
              c.collector == Collector::Sleeping ? hooks : QProcessEnvironment());
        if (!c.tokenStored) {
            ASSERT_EQ(machine
                          .security({"delete-generic-password", "-a", "ACME@orbel-zevra-ingest",
                                     "-s", kIngestService, machine.paths.systemKeychain})
                          .exitCode,
                      0);
        }
        // The launcher makes it again.
        if (c.folderGone) {
            ASSERT_TRUE(QDir(QFileInfo(machine.paths.lastRunRecord).path()).removeRecursively());
        }
        const QString log = scheduledLog(machine, QString::fromLatin1(c.scheduler));
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const BoundedRun run = runScheduled(machine, log);
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        ASSERT_FALSE(run.hung);
        EXPECT_EQ(run.exitCode, c.exitCode) << readAllBytes(log).constData();

        const QString file = machine.paths.lastRunRecord;
        EXPECT_EQ(modeOf(file), 0644);
        EXPECT_EQ(modeOf(QFileInfo(file).path()), 0755);
        const QJsonObject record = recordOf(file);
        EXPECT_EQ(record.value("record_version"), QJsonValue(1));
        const QString started = record.value("started").toString();
        const QString ended = record.value("ended").toString();
        EXPECT_TRUE(kUtcSeconds.match(started).hasMatch()) << started.toStdString();
        EXPECT_TRUE(kUtcSeconds.match(ended).hasMatch()) << ended.toStdString();
        const QDateTime startedAt = QDateTime::fromString(started, Qt::ISODate);
        const QDateTime endedAt = QDateTime::fromString(ended, Qt::ISODate);
        EXPECT_LE(before, startedAt);
        EXPECT_LE(startedAt, endedAt);
        EXPECT_LE(endedAt, after);
        EXPECT_EQ(record.value("exit_status"), QJsonValue(c.exitCode));
        EXPECT_EQ(record.value("meaning").toString(), QLatin1String(c.meaning));
        EXPECT_EQ(record.value("delivery"), c.delivery ? QJsonValue(QLatin1String(c.delivery))
                                                       : QJsonValue(QJsonValue::Null));
        if (c.audited) {
            // The id of the audit the ingest received, or that the spool keeps.
            const QString id = record.value("audit_id").toString();
            EXPECT_TRUE(kUuid.match(id).hasMatch()) << id.toStdString();
            const QList<QByteArray> requests = ingestRequests();
            ASSERT_FALSE(requests.isEmpty());
            EXPECT_EQ(auditOf(requests.last()).value("audit_id").toString(), id);
            EXPECT_EQ(record.value("sources").toObject(), (QJsonObject{{"ok", 1}}));
        } else {
            EXPECT_EQ(record.value("audit_id"), QJsonValue(QJsonValue::Null));
            EXPECT_EQ(record.value("sources").toObject(), QJsonObject());
        }
        // Nothing but the record in its folder.
        EXPECT_EQ(QDir(QFileInfo(file).path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QFileInfo(file).fileName()});

        // The log: the run's first and last lines carry the time (the
        // launcher's own, around the collector's), the last one says how the
        // run ended.
        const QList<QByteArray> lines = readAllBytes(log).trimmed().split('\n');
        ASSERT_GE(lines.size(), 2);
        const QByteArray startLine = lines.first();
        const QByteArray endLine = lines.last();
        EXPECT_TRUE(startLine.endsWith("Z scheduled run started")) << startLine.constData();
        EXPECT_TRUE(endLine.endsWith("Z scheduled run ended: " + QByteArray(c.meaning) +
                                     " (exit status " + QByteArray::number(c.exitCode) + ")"))
            << endLine.constData();
        const QString startStamp = QString::fromUtf8(startLine.left(startLine.indexOf(' ')));
        const QString endStamp = QString::fromUtf8(endLine.left(endLine.indexOf(' ')));
        EXPECT_TRUE(kUtcSeconds.match(startStamp).hasMatch()) << startLine.constData();
        EXPECT_TRUE(kUtcSeconds.match(endStamp).hasMatch()) << endLine.constData();
        EXPECT_LE(before, QDateTime::fromString(startStamp, Qt::ISODate));
        EXPECT_LE(QDateTime::fromString(startStamp, Qt::ISODate), startedAt);
        EXPECT_LE(endedAt, QDateTime::fromString(endStamp, Qt::ISODate));
        EXPECT_LE(QDateTime::fromString(endStamp, Qt::ISODate), after);
        expectNoCanary(readAllBytes(log), "the log");
        expectNoCanary(readAllBytes(file), "the record");
        expectNoCanary(run.out + run.err, "the launcher's output");

        // The uninstall takes the record away, with the folder made for it.
        const ToolRun uninstall = machine.uninstall();
        EXPECT_EQ(uninstall.exitCode, 0) << uninstall.err.constData();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).path()));
        if (QFileInfo(file).path() != machine.paths.machineConfigDir) {
            EXPECT_TRUE(uninstall.out.contains(
                "Removed the scheduled run's record: " + file.toUtf8() + '\n'))
                << uninstall.out.constData();
        }
    }
}

// launchd's log, which nothing rotates, is bounded by the launcher: over 1 MiB
// at the start of a run, it keeps its last 512 KiB from the first whole line
// on, and the run's own lines follow them in the same file. cron's log is
// logrotate's and stays as it is; a log at the bound is kept whole. The
// launcher runs at each bash compatibility level of the product's scripts.
TEST_F(ScheduledRun, LaunchdsLogKeepsItsLast512KiB) {
    const struct {
        const char* name;
        const char* scheduler;
        int lines; // of 64 bytes each before the run
        bool bounded;
    } cases[] = {
        {"launchd, over 1 MiB", "launchd", 24000, true},
        {"launchd, exactly 1 MiB", "launchd", 16384, false},
        {"cron, over 1 MiB", "cron", 24000, false},
    };
    for (const auto& c : cases) {
        for (const char* compat : kBashCompatLevels) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(compat);
            ProductMachine machine(QString::fromLatin1(c.scheduler), QString::fromLatin1(compat));
            setUp(machine, Collector::Missing, QString());
            machine.machine.write(machine.paths.collectorBin,
                                  "#!/bin/bash\necho the collector ran\nexit 0\n", true);
            const QString log = scheduledLog(machine, QString::fromLatin1(c.scheduler));
            QByteArray old;
            for (int n = 0; n < c.lines; ++n)
                old += QStringLiteral("old line %1 ").arg(n, 6, 10, QLatin1Char('0')).toUtf8() +
                       QByteArray(64 - 16 - 1, 'x') + '\n';
            ASSERT_EQ(old.size(), c.lines * 64);
            machine.machine.write(log, old);

            const BoundedRun run = runScheduled(machine, log);
            ASSERT_FALSE(run.hung);
            EXPECT_EQ(run.exitCode, 0) << run.err.constData();
            const QByteArray after = readAllBytes(log);
            const qsizetype runStart = after.indexOf(" scheduled run started\n");
            ASSERT_GT(runStart, 0) << "the run's lines are in the log";
            const QByteArray kept = after.left(after.lastIndexOf('\n', runStart) + 1);
            if (c.bounded) {
                // Whole lines, the newest of them, at most 512 KiB.
                EXPECT_LE(kept.size(), 512 * 1024);
                EXPECT_GT(kept.size(), 512 * 1024 - 64);
                EXPECT_TRUE(kept.startsWith("old line ")) << kept.left(80).constData();
                EXPECT_TRUE(old.endsWith(kept));
                EXPECT_EQ(modeOf(log), 0644);
            } else {
                EXPECT_EQ(kept, old);
            }
            const QList<QByteArray> runLines = after.mid(kept.size()).trimmed().split('\n');
            ASSERT_EQ(runLines.size(), 3) << after.mid(kept.size()).constData();
            EXPECT_EQ(runLines.at(1), "the collector ran");
            EXPECT_TRUE(runLines.at(2).endsWith(" scheduled run ended: delivered (exit status 0)"));
            // No temporary file left beside the log.
            EXPECT_EQ(QDir(QFileInfo(log).path())
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QFileInfo(log).fileName()});
        }
    }
}
