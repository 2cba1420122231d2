// The record a run leaves with --run-record: one JSON object, mode 0644,
// replaced at once, saying how the run ended and what became of its audit.
#include "CollectorMachine.h"

#include "collector/ExitCodes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRegularExpression
    kUtcSeconds(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QJsonObject jsonObjectOf(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
    return doc.object();
}

QByteArray bytesOf(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files of FOLDER, hidden ones too.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The process's umask, set for a scope.
class Umask {
  public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t previous_;
};

} // namespace

class RunRecordTest : public CollectorMachine {
  protected:
    QString recordFile() const { return path(QStringLiteral("record/last-run.json")); }
    // The record left by an earlier run, closed to others: the new one replaces it.
    void writeEarlierRecord() const {
        QDir().mkpath(QFileInfo(recordFile()).path());
        QFile old(recordFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("earlier");
        old.close();
        ASSERT_TRUE(
            QFile::setPermissions(recordFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    // Checks the record's form and times and returns it.
    QJsonObject checkedRecord(const QDateTime& before, const QDateTime& after) const {
        EXPECT_EQ(modeOf(recordFile()), 0644);
        EXPECT_EQ(filesIn(QFileInfo(recordFile()).path()), QStringList{"last-run.json"})
            << "no temporary file is left beside it";
        const QJsonObject record = jsonObjectOf(bytesOf(recordFile()));
        EXPECT_EQ(record.value("record_version"), QJsonValue(1));
        const QString started = record.value("started").toString();
        const QString ended = record.value("ended").toString();
        EXPECT_TRUE(kUtcSeconds.match(started).hasMatch()) << started.toStdString();
        EXPECT_TRUE(kUtcSeconds.match(ended).hasMatch()) << ended.toStdString();
        EXPECT_LE(before, QDateTime::fromString(started, Qt::ISODate));
        EXPECT_LE(QDateTime::fromString(started, Qt::ISODate),
                  QDateTime::fromString(ended, Qt::ISODate));
        EXPECT_LE(QDateTime::fromString(ended, Qt::ISODate), after);
        return record;
    }
    static QDateTime now(int offsetSeconds) {
        // The record counts whole seconds.
        const QDateTime t = QDateTime::currentDateTimeUtc().addSecs(offsetSeconds);
        return QDateTime::fromSecsSinceEpoch(t.toSecsSinceEpoch(), Qt::UTC);
    }
};

// Every way a run ends that has an exit status of the collector's own: the
// record says it with its meaning, what became of the audit (null when none
// was made), the audit's id (the one the ingest received) and the sources
// per result class; it is 0644 whatever the umask, and holds no secret.
TEST_F(RunRecordTest, SaysHowEachRunEnded) {
    const int good = startHttps(QStringLiteral("good"));
    const int closed = closedPort();
    QProcessEnvironment noToken = secretEnvironment();
    noToken.remove(QStringLiteral("ORBEL_ZEVRA_COLLECTOR_TOKEN"));
    const struct {
        const char* name;
        const char* ingest;
        bool config;       // else the configuration file is not JSON
        bool token;        // else the token variable is unset
        bool spoolIsAFile; // the spool cannot keep the audit
        int exitCode;
        const char* meaning;
        const char* delivery; // nullptr: no audit made
    } cases[] = {
        {"delivered", "200", true, true, false, ExitDelivered, "delivered", "delivered"},
        {"spooled", "500", true, true, false, ExitSpooled, "spooled", "spooled"},
        {"token refused", "401", true, true, false, ExitTokenRefused, "token_refused", "spooled"},
        {"lost", "500", true, true, true, ExitLost, "lost", "lost"},
        {"missing secret", "200", true, false, false, ExitMissingSecret, "missing_secret", nullptr},
        {"configuration unusable", "200", false, true, false, ExitUsage, "usage", nullptr},
    };
    const Umask closedToOthers(077);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ingestDir()).removeRecursively();
        QDir(spoolDir()).removeRecursively();
        writeEarlierRecord();
        const QString ingest = startIngest(QString::fromLatin1(c.ingest));
        const QString config =
            c.config ? writeConfig(ingest, {source("HQ", "https://127.0.0.1", good),
                                            source("closed", "http://127.0.0.1", closed)})
                     : writeConfigText("not json");
        QString spool = spoolDir();
        if (c.spoolIsAFile) {
            spool = path(QStringLiteral("spool-file"));
            QFile file(spool);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QDateTime before = now(-1);
        const CollectorOutcome outcome =
            run({config, "--retries", "0", "--spool-dir", spool, "--run-record", recordFile()},
                c.token ? secretEnvironment() : noToken);
        const QDateTime after = now(1);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();

        const QJsonObject record = checkedRecord(before, after);
        EXPECT_EQ(record.value("exit_status"), QJsonValue(c.exitCode));
        EXPECT_EQ(record.value("meaning").toString(), c.meaning);
        if (c.delivery) {
            EXPECT_EQ(record.value("delivery").toString(), c.delivery);
            ASSERT_EQ(ingestRequests().size(), 1);
            EXPECT_EQ(record.value("audit_id").toString(),
                      auditOf(ingestRequests().first()).value("audit_id").toString());
            EXPECT_EQ(record.value("sources").toObject(), (QJsonObject{{"ok", 1}, {"refused", 1}}));
        } else {
            EXPECT_EQ(record.value("delivery"), QJsonValue(QJsonValue::Null));
            EXPECT_EQ(record.value("audit_id"), QJsonValue(QJsonValue::Null));
            EXPECT_EQ(record.value("sources").toObject(), QJsonObject());
        }
        // No URL or source name either.
        EXPECT_FALSE(bytesOf(recordFile()).contains("127.0.0.1"));
        EXPECT_FALSE(bytesOf(recordFile()).contains("HQ"));
        expectNoSecret(outcome);
    }
}

// A run a signal ends records it as such (128 + the signal), with the audit
// it spooled; a record that cannot be written is said and changes no exit
// status; a dry run, which sends nothing, takes no record.
TEST_F(RunRecordTest, SignalsUnwritableRecordsAndDryRuns) {
    const int good = startHttps(QStringLiteral("good"));
    const int silent = startServer({"--silent"});
    const QString config = writeConfig(
        startIngest(QStringLiteral("200")),
        {source("HQ", "https://127.0.0.1", good), source("silent", "http://127.0.0.1", silent)});

    QDir().mkpath(QFileInfo(recordFile()).path());
    const QDateTime before = now(-1);
    QProcess collector;
    startCollector(collector, {config, "--timeout", "30", "--run-record", recordFile()});
    QByteArray seen;
    while (!seen.contains("[HQ] Result") && collector.waitForReadyRead(20000))
        seen += collector.readAllStandardOutput();
    ASSERT_TRUE(seen.contains("[HQ] Result")) << seen.constData();
    ::kill(pid_t(collector.processId()), SIGTERM);
    const CollectorOutcome stopped = finish(collector);
    EXPECT_EQ(collector.exitStatus(), QProcess::CrashExit);
    const QJsonObject record = checkedRecord(before, now(1));
    EXPECT_EQ(record.value("exit_status"), QJsonValue(128 + SIGTERM));
    EXPECT_EQ(record.value("meaning").toString(), "killed");
    EXPECT_EQ(record.value("delivery").toString(), "spooled");
    const QStringList spooled =
        QDir(spoolDir()).entryList({QStringLiteral("audit-*.json")}, QDir::Files);
    ASSERT_EQ(spooled.size(), 1);
    EXPECT_EQ(record.value("audit_id").toString(),
              jsonObjectOf(bytesOf(spoolDir() + QLatin1Char('/') + spooled.first()))
                  .value("audit_id")
                  .toString());
    EXPECT_EQ(record.value("sources").toObject(), (QJsonObject{{"ok", 1}, {"timeout", 1}}));
    expectNoSecret(stopped);

    const QString nowhere = path(QStringLiteral("no-such-folder/last-run.json"));
    const CollectorOutcome unwritable = run(
        {writeConfig(startIngest(QStringLiteral("200")), {source("HQ", "https://127.0.0.1", good)}),
         "--run-record", nowhere});
    EXPECT_EQ(unwritable.exitCode, ExitDelivered);
    EXPECT_TRUE(unwritable.err.contains("WARNING: the run's record could not be written to " +
                                        nowhere + ": "))
        << unwritable.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(nowhere).path()));

    const CollectorOutcome dryRun = run({config, "--dry-run", "--run-record", nowhere});
    EXPECT_EQ(dryRun.exitCode, ExitUsage);
    EXPECT_TRUE(dryRun.err.contains(
        "ERROR: --dry-run leaves no record: --run-record cannot be given with it"))
        << dryRun.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}
