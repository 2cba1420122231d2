// The real collector's run as a whole on a hostile machine and network:
// spooled audits kept on answers that can change, a spool that cannot keep
// the audit, stop signals, closed output, two runs at once, files that are not
// regular files, dry runs, deadlines and the summary line.
#include "CollectorMachine.h"
#include "config/TinyTmpfs.h"

#include "collector/AuditDocument.h"
#include "collector/ExitCodes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A document as an older collector spooled it: no audit_id, no "complete".
QByteArray olderAudit(int n) {
    // %1 fills both the patch version and the day, so each n gives different bytes and so a
    // different derived key. A single digit keeps the day two digits wide: n = 3 gives "0.9.3" and
    // "2025-01-03".
    return QStringLiteral(R"({"schema_version":1,"collector_version":"0.9.%1","client_code":"ABC",)"
                          R"("started_at":"2025-01-0%1T00:00:00.000Z","sources":[]})")
        .arg(n)
        .toUtf8();
}

// The key of a spooled audit without audit_id: the SHA-256 of its bytes, the
// first 16 bytes written as a UUID.
QByteArray derivedKey(const QByteArray& audit) {
    // The hex of a SHA-256 digest has 64 characters; keeping 32 keeps the first 16 bytes, which
    // the next line splits 8-4-4-4-12 with dashes, the 32 characters of a UUID.
    const QByteArray hex =
        QCryptographicHash::hash(audit, QCryptographicHash::Sha256).toHex().left(32);
    return hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
           hex.mid(20);
}

QStringList linesOf(const QString& text) {
    // SkipEmptyParts drops the empty piece after a trailing newline, so the last element is the
    // last printed line rather than "".
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString lastLine(const QString& text) {
    const QStringList lines = linesOf(text);
    // Empty output gives a null string, so a startsWith or contains check on it fails instead of
    // reading past the list.
    return lines.isEmpty() ? QString() : lines.last();
}

// Only lower-case hex matches, so a key that keeps the capitals of an upper-case audit_id fails
// this check.
const QRegularExpression
    uuidPattern(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// Looks up a source record by its instance_code in the audit's "sources" array. When none matches,
// an empty object comes back, whose values are undefined, so the comparisons on it fail without a
// crash.
QJsonObject recordOf(const QJsonObject& audit, const QString& label) {
    for (const QJsonValue& v : audit.value(QStringLiteral("sources")).toArray())
        if (v.toObject().value(QStringLiteral("instance_code")).toString() == label)
            return v.toObject();
    return {};
}

// Where a symbolic link points, as the system says it.
QString linkTarget(const QString& link) {
    // readlink adds no terminating zero; the returned length bounds the string, and a target
    // longer than 255 bytes comes back cut short.
    char target[256] = {};
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), target, sizeof target - 1);
    // readlink gives -1 while the fd entry is missing, so a null string means the target is not
    // known yet and the polling loop keeps trying.
    return n > 0 ? QString::fromLocal8Bit(target, n) : QString();
}

QJsonObject jsonFile(const QString& file) {
    QFile f(file);
    // A file that cannot be opened and bytes that are not a JSON object both give an empty object,
    // so the lookups on it fail the expectations.
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                       : QJsonObject();
}

// Makes a mounted file system read-only.
bool remountReadOnly(const QString& dir) {
    QProcess mount;
    // Remounting needs the folder to be a mount point, and usually root, which is why it is only
    // tried when the small file system was mounted.
    mount.start(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), dir});
    // Waits at most 10 s; a timeout, a crash or a non-zero exit code all count as failure.
    return mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit &&
           mount.exitCode() == 0;
}

} // namespace

// A fixture on CollectorMachine, which supplies the folders, test servers and collector runs used
// here. good_ keeps the number returned by startHttps for the source server, so each test starts
// it at most once.
class CollectorRunTest : public CollectorMachine {
  protected:
    // Only the open is checked, not the write. The full path is returned so that a test can later
    // see whether the file was kept, moved or removed.
    QString seedSpooled(const QString& dir, const QString& name, const QByteArray& bytes) {
        QDir().mkpath(dir);
        const QString file = QDir(dir).filePath(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return file;
    }
    QString seedSpooled(int n) {
        // The name follows the audit-*.json pattern that spooledAudits lists, with the day taken
        // from n, so several seeded audits sort by name in n order.
        return seedSpooled(spoolDir(), QStringLiteral("audit-2025010%1T000000000Z-1-0.json").arg(n),
                           olderAudit(n));
    }
    QString oneGoodSource(const QString& ingest) {
        // Zero means no source server yet. Later calls reuse that server and only write a new
        // configuration for the given ingest.
        if (good_ == 0)
            good_ = startHttps(QStringLiteral("good"));
        return writeConfig(ingest, {source("HQ", "https://127.0.0.1", good_)});
    }
    // Removing the whole folder empties the record of ingest requests, so a case only sees its own
    // requests.
    void clearIngest() { QDir(ingestDir()).removeRecursively(); }
    // The spool folder goes with its contents; seedSpooled's mkpath creates it again when an audit
    // is seeded.
    void clearSpool() { QDir(spoolDir()).removeRecursively(); }
    QStringList spooledAudits() const {
        // Only regular files named audit-*.json, in name order: rejected-… files and
        // .delivery.lock are left out. The tests take last() as the audit written by the run,
        // which sorts after the seeded ones.
        return QDir(spoolDir())
            .entryList({QStringLiteral("audit-*.json")}, QDir::Files, QDir::Name);
    }
    // Reads the collector's standard output until a line holds `marker`.
    static bool waitForOutput(QProcess& collector, QByteArray& seen, const QByteArray& marker) {
        QElapsedTimer clock;
        clock.start();
        // Waits in steps of 200 ms, at most 20 s in all. Output read here is gone from the
        // process, so callers join `seen` with what finish returns later.
        while (!seen.contains(marker) && clock.elapsed() < 20000) {
            collector.waitForReadyRead(200);
            seen += collector.readAllStandardOutput();
        }
        // The check is on everything gathered, so a marker split across two reads is still found.
        return seen.contains(marker);
    }
    // Zero until oneGoodSource or a test starts the source server.
    int good_ = 0;
};

// The same document always gets the same key; a usable audit_id is the key.
TEST(CollectorIdempotencyKey, TheAuditsIdElseAKeyDerivedFromItsBytes) {
    // Kept in a variable so that the expected key is derived from exactly the bytes passed as the
    // document.
    const QByteArray older = olderAudit(1);
    const struct {
        const char* name;
        QByteArray document;
        QByteArray key;
    } cases[] = {
        {"with audit_id", R"({"audit_id":"0f8e2a4c-1b6d-4e3a-9c7f-5a2b8d1e6f40","sources":[]})",
         "0f8e2a4c-1b6d-4e3a-9c7f-5a2b8d1e6f40"},
        {"written upper case", R"({"audit_id":"0F8E2A4C-1B6D-4E3A-9C7F-5A2B8D1E6F40"})",
         "0f8e2a4c-1b6d-4e3a-9c7f-5a2b8d1e6f40"},
        {"older collector", older, derivedKey(older)},
        {"an id that would break the header", R"({"audit_id":"x\r\nX-Injected: 1"})",
         derivedKey(R"({"audit_id":"x\r\nX-Injected: 1"})")},
        {"not JSON", "not json", derivedKey("not json")},
    };
    // Traced: a well-formed audit_id is taken as the key, in lower case; an id holding CR LF,
    // bytes that are not JSON, and an older document without an id all get the key derived from
    // their whole bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idempotencyKeyOf(c.document), c.key);
        // Whether taken or derived, every key must have the lower-case UUID form.
        EXPECT_TRUE(uuidPattern.match(QString::fromLatin1(c.key)).hasMatch());
    }
}

// A spooled audit answered with something that can change stays in the spool
// (with the new audit beside it); only a refusal of its content sets it aside.
TEST_F(CollectorRunTest, SpooledAuditStaysUnlessRefusedForItsContent) {
    // 404, 410, 429 and 500 are answers that can change, so the audit stays; 400, 413, 415 and 422
    // refuse its content, so it is set aside.
    const struct {
        QString status;
        bool setAside;
    } cases[] = {{"404", false}, {"410", false}, {"429", false}, {"500", false},
                 {"400", true},  {"413", true},  {"415", true},  {"422", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // Each case starts from an empty ingest record and spool with one seeded audit, so the
        // counts below belong to this case alone.
        clearIngest();
        clearSpool();
        const QString seeded = seedSpooled(1);
        const CollectorOutcome outcome =
            run({oneGoodSource(startIngest(c.status)), "--retries", "0"});
        // Both kinds of case end with ExitSpooled, because the new audit is answered with the same
        // status and ends up in the spool.
        EXPECT_EQ(outcome.exitCode, ExitSpooled) << outcome.err.toStdString();
        const QList<QByteArray> requests = ingestRequests();
        ASSERT_FALSE(requests.isEmpty());
        EXPECT_EQ(bodyOf(requests.first()), olderAudit(1)) << "the spooled audit goes first";
        // A set-aside audit is renamed to rejected-<its file name> in the same folder, a name that
        // spooledAudits does not list.
        const QString rejected = spoolDir() + "/rejected-" + QFileInfo(seeded).fileName();
        EXPECT_EQ(QFileInfo::exists(rejected), c.setAside);
        EXPECT_EQ(QFileInfo::exists(seeded), !c.setAside);
        if (c.setAside) {
            EXPECT_EQ(requests.size(), 2) << "then the new audit is tried";
            EXPECT_TRUE(outcome.err.contains("it is kept as " + rejected + " and not sent again"))
                << outcome.err.toStdString();
            EXPECT_EQ(spooledAudits().size(), 1);
        } else {
            // After an answer that can change, the run sends nothing more, so the new audit is
            // spooled behind the old one: two files and "spooled 2".
            EXPECT_EQ(requests.size(), 1) << "the new audit waits behind it";
            EXPECT_TRUE(outcome.err.contains("WARNING: the spooled audit " +
                                             QFileInfo(seeded).fileName() +
                                             " could not be delivered ("))
                << outcome.err.toStdString();
            EXPECT_TRUE(outcome.err.contains("it stays in the spool folder"));
            EXPECT_EQ(spooledAudits().size(), 2) << "the spooled audit and the new one";
            EXPECT_TRUE(lastLine(outcome.out).contains("delivered 0, spooled 2, lost 0"))
                << outcome.out.toStdString();
        }
    }
}

// An endpoint that answered 404 for a while gets every audit once it is
// fixed, each with its own key, the same one on every run.
TEST_F(CollectorRunTest, AuditsKeptThrough404AreDeliveredOnceTheEndpointIsFixed) {
    seedSpooled(1);
    // The first run, against an ingest that answers 404, keeps the seeded audit and spools its own
    // new audit beside it.
    const CollectorOutcome first = run({oneGoodSource(startIngest("404")), "--retries", "0"});
    EXPECT_EQ(first.exitCode, ExitSpooled) << first.err.toStdString();
    ASSERT_EQ(spooledAudits().size(), 2);
    // The run's own audit is written with a UUID audit_id and "complete": true, and it has no
    // interrupted_by because nothing stopped its checks.
    const QJsonObject firstAudit = jsonFile(spoolDir() + "/" + spooledAudits().last());
    const QString firstId = firstAudit.value("audit_id").toString();
    EXPECT_TRUE(uuidPattern.match(firstId).hasMatch()) << firstId.toStdString();
    EXPECT_EQ(firstAudit.value("complete"), QJsonValue(true));
    EXPECT_FALSE(firstAudit.contains("interrupted_by"));
    const QByteArray oldKey = headerOf(ingestRequests().first(), "Idempotency-Key");
    // The seeded document has no audit_id, so its header key is the one derived from its bytes.
    EXPECT_EQ(oldKey, derivedKey(olderAudit(1)));

    clearIngest();
    // The second run, against an ingest that answers 200, sends three audits in spool order: the
    // seeded one, the first run's, and then its own.
    const CollectorOutcome second = run({oneGoodSource(startIngest("200"))});
    EXPECT_EQ(second.exitCode, ExitDelivered) << second.err.toStdString();
    const QList<QByteArray> requests = ingestRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(bodyOf(requests.at(0)), olderAudit(1));
    EXPECT_EQ(headerOf(requests.at(0), "Idempotency-Key"), oldKey) << "stable across runs";
    EXPECT_EQ(auditOf(requests.at(1)).value("audit_id").toString(), firstId);
    const QString secondId = auditOf(requests.at(2)).value("audit_id").toString();
    EXPECT_NE(secondId, firstId) << "each audit has an id of its own";
    // For audits that carry an audit_id, the Idempotency-Key header is that id.
    for (const QByteArray& request : requests.mid(1))
        EXPECT_EQ(headerOf(request, "Idempotency-Key"),
                  auditOf(request).value("audit_id").toString().toUtf8());
    EXPECT_TRUE(spooledAudits().isEmpty());
    EXPECT_TRUE(lastLine(second.out)
                    .startsWith("Summary: 1 source (1 ok); delivered 3, spooled 0, lost 0; "))
        << second.out.toStdString();
}

// An audit that can be neither delivered nor kept is reported lost, with its
// own exit status and the reason.
TEST_F(CollectorRunTest, AuditThatTheSpoolCannotKeepIsReportedLost) {
    // Whether the spool is full or read-only, the system's message is compared only when the test
    // runs as root.
    const struct {
        const char* name;
        bool full; // else read-only
        QString statuses;
        const char* reason; // as root
    } cases[] = {
        {"read-only spool folder", false, "500", "Read-only file system"},
        {"full spool folder", true, "500", "No space left on device"},
        {"token refused, full spool folder", true, "401", "No space left on device"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearIngest();
        // Each case gets its own folder, small-0, small-1 and small-2, so a mount from one case
        // never meets the next.
        const QString dir = path(QStringLiteral("small-%1").arg(n++));
        const TinyTmpfs mount(dir);
        const bool asRoot = geteuid() == 0;
        // Root ignores permission bits, so as root a read-only folder needs a real mount, and a
        // full folder needs one in every case; without a mount those cases are skipped.
        if (!mount.mounted() && (c.full || asRoot)) {
            // Without root a folder without write permission stands for read-only.
            std::printf("skipped \"%s\": %s\n", c.name, qPrintable(mount.whyNotMounted()));
            continue;
        }
        // The audit is seeded before the folder is filled or locked, so it is already there when
        // the run starts.
        const QString seeded =
            seedSpooled(dir, "audit-20250101T000000000Z-1-0.json", olderAudit(1));
        if (c.full)
            mount.fill();
        else if (mount.mounted())
            ASSERT_TRUE(remountReadOnly(dir));
        else
            ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        const CollectorOutcome outcome =
            run({oneGoodSource(startIngest(c.statuses)), "--retries", "0", "--spool-dir", dir});
        // Write permission is given back so the folder can be cleaned up afterwards; where a mount
        // was used this call does no harm.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
        EXPECT_EQ(outcome.exitCode, ExitLost) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(
            "ERROR: the audit is lost: it could not be delivered and could not be kept in the "
            "spool folder " +
            dir + ": "))
            << outcome.err.toStdString();
        if (asRoot) {
            EXPECT_TRUE(lastLine(outcome.err).contains(c.reason)) << outcome.err.toStdString();
        }
        // The audit was not kept, so the run must not promise to send it on the next run.
        EXPECT_FALSE(outcome.err.contains("will be sent first on the next run"));
        EXPECT_TRUE(lastLine(outcome.out).contains(", lost 1; ")) << outcome.out.toStdString();
        // In both kinds of case the seeded audit is still in the folder after the run.
        EXPECT_TRUE(QFileInfo::exists(seeded));
        if (!c.full) {
            // Its spooled audits could not be removed once delivered: not sent.
            EXPECT_EQ(ingestRequests().size(), 1);
            // The one request carries the run's new audit, not the seeded bytes.
            EXPECT_NE(bodyOf(ingestRequests().first()), olderAudit(1));
            EXPECT_TRUE(
                outcome.err.contains("WARNING: the spool folder " + dir + " cannot be written"))
                << outcome.err.toStdString();
        }
        expectNoSecret(outcome);
    }
}

// A stop signal ends the checks and the delivery in order: the audit is
// spooled, the summary printed, and the run ends by that same signal.
TEST_F(CollectorRunTest, StopSignalSpoolsWhatThereIsAndEndsByThatSignal) {
    // Two silent servers: one serves as a source and one as the ingest, so the signal can land
    // either during the checks or during the delivery.
    const int silent = startServer({"--silent"});
    const int silentIngest = startServer({"--silent"});
    const struct {
        const char* name;
        int signal;
        const char* signalName;
        bool duringDelivery;
        bool spooledBefore; // an older audit waits in the spool
    } cases[] = {
        {"SIGTERM while a source is silent", SIGTERM, "SIGTERM", false, false},
        {"SIGINT while a source is silent", SIGINT, "SIGINT", false, false},
        {"SIGHUP while a source is silent", SIGHUP, "SIGHUP", false, false},
        {"SIGTERM while the ingest is silent", SIGTERM, "SIGTERM", true, false},
        {"SIGTERM while a spooled audit is in delivery", SIGTERM, "SIGTERM", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearSpool();
        const QString seeded = c.spooledBefore ? seedSpooled(1) : QString();
        const QString ingest =
            c.duringDelivery ? ingestUrl(silentIngest) : startIngest(QStringLiteral("200"));
        // The source server is started once and reused by every case.
        good_ = good_ ? good_ : startHttps(QStringLiteral("good"));
        QList<QJsonObject> sources{source("HQ", "https://127.0.0.1", good_)};
        // A silent source is added only when the signal is meant to land during the checks.
        if (!c.duringDelivery)
            sources << source("silent", "http://127.0.0.1", silent);
        const QString config = writeConfig(ingest, sources);
        QProcess collector;
        // With a 30 s step timeout the silent peers cannot end the wait before the signal arrives.
        startCollector(collector, {config, "--timeout", "30"});
        QByteArray seen;
        // The markers place the signal: as delivery of the spooled audit begins, after the checks
        // are reported, or once HQ has its result and the silent source is connecting. They are
        // awaited in order.
        const QList<QByteArray> markers =
            c.spooledBefore    ? QList<QByteArray>{"Delivering 1 spooled audit first."}
            : c.duringDelivery ? QList<QByteArray>{"Audited 1 source"}
                               : QList<QByteArray>{"[HQ] Result", "[silent] Connect"};
        for (const QByteArray& marker : markers)
            ASSERT_TRUE(waitForOutput(collector, seen, marker)) << seen.constData();
        ::kill(pid_t(collector.processId()), c.signal);
        const CollectorOutcome outcome = finish(collector);
        // What waitForOutput already read is no longer in the process, so it goes in front of the
        // rest of the output.
        const QString out = QString::fromUtf8(seen) + outcome.out;

        // Crash exit with the signal's number as exit code is how the test tells that the
        // collector ended by the very signal it was sent.
        EXPECT_EQ(collector.exitStatus(), QProcess::CrashExit) << outcome.err.toStdString();
        EXPECT_EQ(collector.exitCode(), c.signal) << "ended by the signal it received";
        // With a seeded audit the spool holds two files, the one in delivery and the new one;
        // otherwise only the new one.
        const int spooled = c.spooledBefore ? 2 : 1;
        ASSERT_EQ(spooledAudits().size(), spooled) << outcome.err.toStdString();
        if (c.spooledBefore) {
            EXPECT_TRUE(QFileInfo::exists(seeded)) << "the spooled audit in delivery stays";
        }
        const QJsonObject audit = jsonFile(spoolDir() + "/" + spooledAudits().last());
        EXPECT_EQ(recordOf(audit, "HQ").value("result").toString(), "ok");
        // A signal during delivery arrives after all checks have ended, so the audit is marked
        // complete and the summary shows nothing delivered.
        if (c.duringDelivery) {
            EXPECT_EQ(audit.value("complete"), QJsonValue(true)) << "its checks had all ended";
            EXPECT_TRUE(lastLine(out).startsWith(
                QStringLiteral("Summary: 1 source (1 ok); delivered 0, spooled %1, lost 0; ")
                    .arg(spooled)))
                << out.toStdString();
        } else {
            // A signal during the checks marks the audit as incomplete, names the signal, and
            // records the silent source as stopped. No request is made, since delivery never
            // began.
            EXPECT_EQ(audit.value("complete"), QJsonValue(false));
            EXPECT_EQ(audit.value("interrupted_by").toString(), c.signalName);
            const QJsonObject stopped = recordOf(audit, "silent");
            EXPECT_EQ(stopped.value("result").toString(), "timeout");
            EXPECT_EQ(stopped.value("code").toString(), "run.stopped");
            EXPECT_TRUE(stopped.value("detail").toString().startsWith(
                QStringLiteral("stopped by %1 (during ").arg(c.signalName)))
                << stopped.value("detail").toString().toStdString();
            EXPECT_TRUE(lastLine(out).startsWith(
                "Summary: 2 sources (1 ok, 1 timeout); delivered 0, spooled 1, lost 0; "))
                << out.toStdString();
            EXPECT_TRUE(ingestRequests().isEmpty());
        }
        clearIngest();
    }
}

// Output that goes nowhere never ends the run: here a pipe whose reader is
// gone before the collector writes its first line.
TEST_F(CollectorRunTest, ClosedOutputNeverStopsTheDelivery) {
    const QString config = oneGoodSource(startIngest());
    int pipeFds[2] = {-1, -1};
    // The read end is closed at once, so the pipe has no reader: any write to it raises SIGPIPE or
    // fails with EPIPE.
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    QProcess collector;
    // The lambda runs in the child before exec and points fds 1 and 2 at the write end; the write
    // end is captured by value.
    collector.setChildProcessModifier([writeEnd = pipeFds[1]] {
        ::dup2(writeEnd, 1);
        ::dup2(writeEnd, 2);
    });
    startCollector(collector, {config});
    collector.waitForStarted();
    ::close(pipeFds[1]);
    const CollectorOutcome outcome = finish(collector);
    EXPECT_EQ(outcome.exitCode, ExitDelivered);
    const QList<QByteArray> requests = ingestRequests();
    ASSERT_EQ(requests.size(), 1);
    // The delivered audit holds the one configured source, so the run went through its checks and
    // delivery despite the dead output.
    EXPECT_EQ(auditOf(requests.first()).value("sources").toArray().size(), 1);
    EXPECT_TRUE(spooledAudits().isEmpty());
}

// Standard output and error closed by the caller are opened on /dev/null
// before anything else could take their numbers (and receive the output).
TEST_F(CollectorRunTest, ClosedStandardFdsAreOpenedOnDevNull) {
    const int silent = startServer({"--silent"});
    const QString config =
        writeConfig(startIngest(), {source("silent", "http://127.0.0.1", silent)});
    QProcess collector;
    collector.setProcessEnvironment(secretEnvironment());
    // bash closes fds 1 and 2 and then execs the collector with them closed; "bash" fills $0, and
    // the binary and its arguments fill "$@".
    collector.start("/bin/bash",
                    QStringList{"-c", "exec \"$@\" >&- 2>&-", "bash", ORBEL_COLLECTOR_BIN} +
                        collectorArguments({config, "--timeout", "30"}));
    ASSERT_TRUE(collector.waitForStarted());
    // Each entry under /proc/<pid>/fd is a symbolic link to what that fd is open on.
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(collector.processId());
    // Once the program runs, its fds 1 and 2 are each either /dev/null or
    // what took the number (they are opened one after the other).
    const auto settled = [](const QString& target) {
        // Before the exec these fds are missing or are QProcess pipes. An anonymous inode or a
        // socket means something else took the number, which the expectations below then report as
        // a failure.
        return target == "/dev/null" || target.startsWith("anon_inode:") ||
               target.startsWith("socket:");
    };
    QElapsedTimer clock;
    clock.start();
    QString stdoutTarget;
    QString stderrTarget;
    // Polls every 5 ms for at most 20 s until both fds have settled.
    while (clock.elapsed() < 20000) {
        stdoutTarget = linkTarget(fds + "1");
        stderrTarget = linkTarget(fds + "2");
        if (settled(stdoutTarget) && settled(stderrTarget))
            break;
        QThread::msleep(5);
    }
    EXPECT_EQ(stdoutTarget, "/dev/null");
    EXPECT_EQ(stderrTarget, "/dev/null");
    // The silent source would keep the collector running, so it is killed here.
    collector.kill();
    collector.waitForFinished();
}

// Two runs at once never send the same spooled audit: one delivers them, the
// other only its own audit.
TEST_F(CollectorRunTest, TwoRunsAtOnceSendEachSpooledAuditOnce) {
    for (int n = 1; n <= 3; ++n)
        seedSpooled(n);
    QDir().mkpath(ingestDir());
    // A 1 s delay on each request keeps the two runs delivering at the same time.
    const int ingest =
        startHttps(QStringLiteral("good"), {"--delay-ms", "1000", "--record", ingestDir()});
    const QString config = oneGoodSource(ingestUrl(ingest));
    QProcess first, second;
    startCollector(first, {config, "--timeout", "5"});
    // Both runs are started before either is awaited, so they run at once.
    startCollector(second, {config, "--timeout", "5"});
    const CollectorOutcome a = finish(first);
    const CollectorOutcome b = finish(second);
    EXPECT_EQ(a.exitCode, ExitDelivered) << a.err.toStdString();
    EXPECT_EQ(b.exitCode, ExitDelivered) << b.err.toStdString();

    const QList<QByteArray> requests = ingestRequests();
    // Five requests: the three seeded audits once each, plus one new audit from each run.
    EXPECT_EQ(requests.size(), 5) << "three spooled audits and two new ones";
    for (int n = 1; n <= 3; ++n) {
        int sent = 0;
        for (const QByteArray& request : requests)
            sent += bodyOf(request) == olderAudit(n) ? 1 : 0;
        EXPECT_EQ(sent, 1) << "spooled audit " << n;
    }
    const QString leftToOther =
        "Another collector run is delivering the spooled audits; they are left to it.";
    // Exactly one of the two runs reports leaving the spooled audits to the other.
    EXPECT_EQ(int(a.out.contains(leftToOther)) + int(b.out.contains(leftToOther)), 1)
        << a.out.toStdString() << b.out.toStdString();
    EXPECT_TRUE(spooledAudits().isEmpty());
    // In Qt, the mask 0x7077 keeps the owner, group and other bits and drops the bits for the
    // current user. The lock file must therefore be read/write for its owner and closed to
    // everyone else.
    EXPECT_EQ(QFileInfo(spoolDir() + "/.delivery.lock").permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A FIFO or a device as the configuration or the CA file is refused at once.
TEST_F(CollectorRunTest, FilesThatAreNotRegularFilesAreRefusedAtOnce) {
    // The configuration is valid, so in the cases that use it only the type of the CA file is at
    // fault.
    const QString config = oneGoodSource(startIngest());
    const QString fifo = path("fifo");
    // Opening a FIFO that has no writer blocks, and reading the link to /dev/zero never reaches an
    // end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = path("zero");
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const struct {
        const char* name;
        QStringList args;
        QString message;
    } cases[] = {
        {"FIFO as the configuration",
         {fifo},
         "ERROR: configuration file " + fifo +
             ": cannot be read (it is a FIFO, not a regular file)"},
        {"/dev/zero as the configuration",
         {zero},
         "ERROR: configuration file " + zero +
             ": cannot be read (it is a device, not a regular file)"},
        {"FIFO as the CA file",
         {config, "--ca-file", fifo},
         "ERROR: the CA file " + fifo + " cannot be read (it is a FIFO, not a regular file)."},
        {"/dev/zero as the CA file",
         {config, "--ca-file", zero},
         "ERROR: the CA file " + zero + " cannot be read (it is a device, not a regular file)."},
        {"folder as the CA file",
         {config, "--ca-file", path("config")},
         "ERROR: the CA file " + path("config") +
             " cannot be read (it is a folder, not a regular file)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        const CollectorOutcome outcome = run(c.args);
        // A read that blocked on the FIFO or kept reading /dev/zero would go past this 5 s bound.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(outcome.exitCode, ExitUsage);
        EXPECT_EQ(outcome.err.trimmed(), c.message);
        EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
    }
    // No case got as far as delivery.
    EXPECT_TRUE(ingestRequests().isEmpty());
}

// --dry-run prints the document it would send and touches nothing; --print
// prints exactly the bytes it sends. Either way the summary line ends the output.
TEST_F(CollectorRunTest, DryRunAndPrintShowTheDocumentThatIsSent) {
    QProcessEnvironment noToken = secretEnvironment();
    // The dry run is given no token, so it must succeed without one.
    noToken.remove("ORBEL_ZEVRA_COLLECTOR_TOKEN");
    // The source at this port is expected to have its connection refused, which gives the "1
    // refused" in the summary.
    const int closed = closedPort();
    const struct {
        const char* name;
        QString option;
        std::optional<QProcessEnvironment> env;
        int posts;
        QString summaryEnd;
    } cases[] = {
        {"dry run, no token", "--dry-run", noToken, 0, "; dry run: nothing sent or spooled; "},
        {"print", "--print", std::nullopt, 2, "; delivered 2, spooled 0, lost 0; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearIngest();
        clearSpool();
        const QString seeded = seedSpooled(1);
        good_ = good_ ? good_ : startHttps(QStringLiteral("good"));
        const QString config =
            writeConfig(startIngest(), {source("HQ", "https://127.0.0.1", good_),
                                        source("closed", "http://127.0.0.1", closed)});
        const CollectorOutcome outcome = run({config, c.option}, c.env);
        EXPECT_EQ(outcome.exitCode, ExitDelivered) << outcome.err.toStdString();
        const QStringList lines = linesOf(outcome.out);
        ASSERT_GE(lines.size(), 2);
        // The summary must end with the case's segment and a duration in seconds, written "0.dd"
        // below one second or "N.d" above it, for example "0.42 s." or "12.3 s.".
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Summary: 2 sources \\(1 ok, 1 refused\\)") +
                                       QRegularExpression::escape(c.summaryEnd) +
                                       QStringLiteral("(0\\.\\d\\d|[1-9]\\d*\\.\\d) s\\.$"))
                        .match(lines.last())
                        .hasMatch())
            << lines.last().toStdString();
        // Lines that start with "{" are printed documents. Only one is expected, the run's new
        // audit, even when --print also sends the seeded one.
        const QStringList documents = lines.filter(QRegularExpression(QStringLiteral("^\\{")));
        ASSERT_EQ(documents.size(), 1) << outcome.out.toStdString();
        const QJsonObject audit = QJsonDocument::fromJson(documents.first().toUtf8()).object();
        EXPECT_TRUE(uuidPattern.match(audit.value("audit_id").toString()).hasMatch());
        EXPECT_EQ(recordOf(audit, "closed").value("result").toString(), "refused");
        const QList<QByteArray> requests = ingestRequests();
        ASSERT_EQ(requests.size(), c.posts);
        if (c.posts > 0) {
            // The new audit is sent after the seeded one, so it is the last request.
            EXPECT_EQ(bodyOf(requests.last()), documents.first().toUtf8())
                << "the printed line is the document sent, byte for byte";
        }
        // A dry run leaves the seeded audit in the spool, while --print delivers it and it is
        // removed.
        EXPECT_EQ(QFileInfo::exists(seeded), c.posts == 0) << "a dry run leaves the spool alone";
        EXPECT_TRUE(spooledAudits().size() == (c.posts == 0 ? 1 : 0));
        expectNoSecret(outcome);
    }
}

// The run's deadline holds: checks end by the deadline less the delivery's
// time, the delivery by its own time.
TEST_F(CollectorRunTest, TheRunEndsByItsDeadline) {
    const int silent = startServer({"--silent"});
    const int silentIngest = startServer({"--silent"});
    good_ = startHttps(QStringLiteral("good"));
    const struct {
        const char* name;
        bool silentSources;
        bool silentIngest;
        int exitCode;
    } cases[] = {
        {"sources that never answer", true, false, ExitDelivered},
        {"an ingest that never answers", false, true, ExitSpooled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearIngest();
        clearSpool();
        QList<QJsonObject> sources{source("HQ", "https://127.0.0.1", good_)};
        if (c.silentSources)
            sources << source("silent-1", "http://127.0.0.1", silent)
                    << source("silent-2", "http://127.0.0.1", silent);
        const QString config =
            writeConfig(c.silentIngest ? ingestUrl(silentIngest) : startIngest(), sources);
        QElapsedTimer clock;
        clock.start();
        // --parallel 1 keeps silent-2 waiting behind silent-1. Within the 3 s deadline, the 1.5 s
        // delivery timeout leaves 1.5 s for the checks.
        const CollectorOutcome outcome = run({config, "--timeout", "30", "--parallel", "1",
                                              "--deadline", "3", "--delivery-timeout", "1.5"});
        EXPECT_LT(clock.elapsed(), 5000)
            << "within the deadline of 3 s, and a margin for the start";
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        EXPECT_TRUE(lastLine(outcome.out).startsWith("Summary: ")) << outcome.out.toStdString();
        // The silent-ingest case checks only the timing, the exit status and the summary; the
        // remaining checks read the delivered audit.
        if (!c.silentSources)
            continue;
        ASSERT_EQ(ingestRequests().size(), 1);
        const QJsonObject audit = auditOf(ingestRequests().first());
        EXPECT_EQ(audit.value("complete"), QJsonValue(false));
        EXPECT_EQ(audit.value("interrupted_by").toString(), "deadline");
        EXPECT_EQ(recordOf(audit, "HQ").value("result").toString(), "ok");
        const QJsonObject stopped = recordOf(audit, "silent-1");
        EXPECT_EQ(stopped.value("code").toString(), "run.deadline");
        EXPECT_TRUE(stopped.value("detail").toString().startsWith(
            "not finished within the run's deadline of 3 s (during "))
            << stopped.value("detail").toString().toStdString();
        // silent-2 never started, so its detail says it was not checked at all.
        const QJsonObject unstarted = recordOf(audit, "silent-2");
        EXPECT_EQ(unstarted.value("result").toString(), "timeout");
        EXPECT_EQ(unstarted.value("code").toString(), "run.deadline");
        EXPECT_EQ(unstarted.value("detail").toString(),
                  "not checked: the run's deadline of 3 s came first");
    }
    // The deadline must be longer than the delivery timeout, so 60 s against 60 s is refused as a
    // usage error.
    const CollectorOutcome tooShort =
        run({oneGoodSource(startIngest()), "--deadline", "60", "--delivery-timeout", "60"});
    EXPECT_EQ(tooShort.exitCode, ExitUsage);
    EXPECT_TRUE(tooShort.err.contains("--deadline (60 s) must be longer than --delivery-timeout"))
        << tooShort.err.toStdString();
}
