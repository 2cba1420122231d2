// The audit document's JSON Schema (docs/audit.schema.json) against the
// documents the real collector delivers and spools, and against documents it
// must refuse, checked by the real validator (python3-jsonschema) run as a
// child process (validate_audit.py).
#include "CollectorMachine.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <functional>

namespace {

// Result of one validator run: exitCode stays -1 if the run timed out or did not exit normally,
// and out holds its stdout and stderr together.
struct Verdict {
    int exitCode = -1;
    QString out;
};

// Runs the validator over the files.
Verdict validate(const QStringList& files) {
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(ORBEL_AUDIT_VALIDATOR), QStringLiteral(ORBEL_AUDIT_SCHEMA)} +
            files);
    Verdict verdict;
    // A run longer than 60 s is killed and reaped, and reported with exit -1 and no output.
    if (!validator.waitForFinished(60000)) {
        validator.kill();
        validator.waitForFinished();
        return verdict;
    }
    // A crashed run reports -1, so its exit code is never taken for a verdict.
    verdict.exitCode = validator.exitStatus() == QProcess::NormalExit ? validator.exitCode() : -1;
    verdict.out = QString::fromUtf8(validator.readAll());
    return verdict;
}

// A document with every field and step the schema knows, as a current
// collector writes it for a run cut by SIGTERM.
QJsonObject fullDocument() {
    // The records are used by index in the refusal cases: 0 is a full success with every step and
    // a manager sign-in, 1 a tenant with an expired certificate, 2 a source stopped by SIGTERM, 3
    // a refused sign-in.
    const QJsonObject ok{
        {"source_type", "bimcloud_local"},
        {"client_code", "ACME"},
        {"instance_code", "HQ"},
        {"url", "https://bim.example.com"},
        {"port", 28000},
        {"checked_url", "https://bim.example.com:28000"},
        {"result", "ok"},
        {"connect_failed",
         QJsonArray{
             QJsonObject{{"address", "2001:db8::7"}, {"port", 28000}, {"code", "tcp.timeout"}}}},
        {"dns", QJsonObject{{"addresses", QJsonArray{"2001:db8::7", "192.0.2.7"}}, {"ms", 3}}},
        {"connect", QJsonObject{{"address", "192.0.2.7"}, {"port", 28000}, {"ms", 0.42}}},
        {"tls", QJsonObject{{"protocol", "TLSv1.3"},
                            {"subject", "CN=bim.example.com"},
                            {"issuer", "CN=Example CA, O=Example"},
                            {"names", QJsonArray{"bim.example.com"}},
                            {"not_after", "2027-03-01T12:00:00Z"},
                            {"days_left", 73},
                            {"verified", true},
                            {"errors", QJsonArray{}},
                            {"error_codes", QJsonArray{}},
                            {"ms", 4.5}}},
        {"http", QJsonObject{{"status", 401},
                             {"reason", "Unauthorized"},
                             {"server", "nginx"},
                             {"auth_schemes", QJsonArray{"Basic"}},
                             {"ms", 12}}},
        {"manager",
         QJsonObject{
             {"transport", "https"},
             {"signed_in", true},
             {"refreshes", 1},
             {"retries", 2},
             {"user", QJsonObject{{"id", "u-1"},
                                  {"username", "svc"},
                                  {"name", "Audit Service"},
                                  {"active", true},
                                  {"directory_service", "ldap"}}},
             {"inventory", QJsonObject{{"complete", true},
                                       {"resources", 3102},
                                       {"pages", 4},
                                       {"by_type", QJsonObject{{"project", 3100}, {"", 2}}},
                                       {"newest_modified", "2026-12-01T08:00:00Z"}}},
             {"modules",
              QJsonObject{{"found", 2},
                          {"truncated", false},
                          {"checked", QJsonArray{QJsonObject{{"id", "m-1"},
                                                             {"name", "Model Server A"},
                                                             {"address", "https://bim.lan:22001"},
                                                             {"reached", true}},
                                                 QJsonObject{{"id", "m-2"},
                                                             {"name", ""},
                                                             {"address", ""},
                                                             {"code", "api.error"}}}}}},
             {"ms", 180}}},
    };
    // A tenant: the configured port is null while the connect step shows 443, and the failed TLS
    // check carries both the message and its code.
    const QJsonObject expired{
        {"source_type", "bimcloud_saas"},
        {"client_code", "ACME"},
        {"instance_code", "-"},
        {"url", "https://acme.bimcloud.example"},
        {"port", QJsonValue::Null},
        {"checked_url", "https://acme.bimcloud.example"},
        {"result", "tls"},
        {"detail", "certificate expired on 2026-12-16"},
        {"code", "tls.expired"},
        {"dns", QJsonObject{{"addresses", QJsonArray{"192.0.2.8"}}, {"ms", 0}}},
        {"connect", QJsonObject{{"address", "192.0.2.8"}, {"port", 443}, {"ms", 1}}},
        {"tls", QJsonObject{{"protocol", "TLSv1.2"},
                            {"subject", ""},
                            {"issuer", ""},
                            {"names", QJsonArray{}},
                            {"not_after", "2026-12-16T00:00:00Z"},
                            {"days_left", -1},
                            {"verified", false},
                            {"errors", QJsonArray{"certificate expired on 2026-12-16"}},
                            {"error_codes", QJsonArray{"tls.expired"}},
                            {"ms", 2.25}}},
    };
    // Holds no step objects, only the reason the run stopped it.
    const QJsonObject stopped{
        {"source_type", "bimcloud_basic"},
        {"client_code", "ACME"},
        {"instance_code", "Branch"},
        {"url", "http://branch.example.com"},
        {"port", 80},
        {"checked_url", "http://branch.example.com:80"},
        {"result", "timeout"},
        {"detail", "not finished: the run was stopped by SIGTERM (during HTTP)"},
        {"code", "run.stopped"},
    };
    // The manager records the server's error code and description with signed_in false.
    const QJsonObject refused{
        {"source_type", "bimcloud_local"},
        {"client_code", "ACME"},
        {"instance_code", "Lab"},
        {"url", "http://lab.example.com"},
        {"port", 22000},
        {"checked_url", "http://lab.example.com:22000"},
        {"result", "signin"},
        {"detail", "sign-in refused: invalid_grant: Invalid username or password"},
        {"code", "signin.refused"},
        {"manager",
         QJsonObject{{"transport", "http"},
                     {"signed_in", false},
                     {"error", QJsonObject{{"code", "invalid_grant"},
                                           {"description", "Invalid username or password"}}},
                     {"ms", 12}}},
    };
    // complete false goes with interrupted_by SIGTERM; cases below remove the cause or set
    // complete to true to check that pairing.
    return QJsonObject{
        {"schema_version", 2},
        {"collector_version", "1.0.0"},
        {"audit_id", "0f8e2c1a-5b3d-4e6f-9a7b-1c2d3e4f5a6b"},
        {"client_code", "ACME"},
        {"host_name", "audit-box"},
        {"started_at", "2026-12-17T01:21:13.123Z"},
        {"finished_at", "2026-12-17T01:21:14.007Z"},
        {"complete", false},
        {"interrupted_by", "SIGTERM"},
        {"scope", "external checks from this machine: DNS, TCP connect, TLS, HTTP base URL"},
        {"sources", QJsonArray{ok, expired, stopped, refused}},
    };
}

// Changes one source record of the document.
void editSource(QJsonObject& doc, int n, const std::function<void(QJsonObject&)>& edit) {
    // QJsonObject and QJsonArray hand out copies, so the record is taken out, edited and written
    // back at every level; editing the copy alone would leave doc unchanged.
    QJsonArray sources = doc["sources"].toArray();
    QJsonObject record = sources[n].toObject();
    edit(record);
    sources[n] = record;
    doc["sources"] = sources;
}

// Changes one step object (dns, connect, tls, http) of one source record.
void editStep(QJsonObject& doc, int n, const QString& step,
              const std::function<void(QJsonObject&)>& edit) {
    // One level deeper: the step object is copied out, edited and written back into the record,
    // which editSource writes back into doc.
    editSource(doc, n, [&](QJsonObject& record) {
        QJsonObject facts = record[step].toObject();
        edit(facts);
        record[step] = facts;
    });
}

} // namespace

class AuditSchema : public CollectorMachine {
  protected:
    // Truncate lets a name be reused; the file closes when out leaves scope, so the bytes are on
    // disk before the path reaches the validator. A failed open is only an EXPECT, so the path is
    // still returned.
    QString writeDocument(const QString& name, const QByteArray& bytes) {
        const QString file = path(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        return file;
    }
};

// Every document the collector wrote over a run with sources of every kind,
// failing ones included, first spooled (the ingest failing), then delivered
// from the spool beside a new one: each body the ingest received, and the
// spooled file itself, is valid.
TEST_F(AuditSchema, DocumentsTheCollectorDeliversAndSpoolsAreValid) {
    // The ingest gets statuses "503,200"; with --retries 0 the first run makes one delivery
    // attempt, which fails, so the audit is spooled and the collector exits 4.
    const QString ingest = startIngest(QStringLiteral("503,200"));
    const int good = startHttps(QStringLiteral("good"));
    const int expired = startHttps(QStringLiteral("expired"));
    const int wrongName = startHttps(QStringLiteral("wrongname"));
    const int stranger = startHttps(QStringLiteral("stranger"));
    const int tenant = startHttps(QStringLiteral("good"),
                                  {QStringLiteral("--statuses"), QStringLiteral("302"),
                                   QStringLiteral("--location"), QStringLiteral("/login?x=1")});
    const int plain =
        startServer({QStringLiteral("--location"), QStringLiteral("/manager/?next=1")});
    const int failing = startServer({QStringLiteral("--statuses"), QStringLiteral("503")});
    const int silent = startServer({QStringLiteral("--silent")});
    // The sources span success, certificate failures, a tenant with a null port and the port in
    // its URL, redirects, a 503, servers that never answer over HTTP and over TLS, a closed port,
    // a name under .invalid and an empty instance code, so the documents carry many result and
    // code combinations.
    const QList<QJsonObject> sources = {
        source("good", "https://127.0.0.1", good),
        source("basic", "https://localhost", good, QStringLiteral("bimcloud_basic")),
        source("expired", "https://127.0.0.1", expired),
        source("wrongname", "https://127.0.0.1", wrongName),
        source("stranger", "https://127.0.0.1", stranger),
        source("tenant", QStringLiteral("https://localhost:%1").arg(tenant), QJsonValue::Null,
               QStringLiteral("bimcloud_saas")),
        source("plain", "http://127.0.0.1", plain),
        source("failing", "http://127.0.0.1", failing),
        source("silent-http", "http://127.0.0.1", silent),
        source("silent-tls", "https://127.0.0.1", silent),
        source("closed", "http://127.0.0.1", closedPort()),
        source("nowhere", "https://nowhere.invalid", 28000),
        source("", "http://127.0.0.1", plain),
    };
    const QString config = writeConfig(ingest, sources);

    const CollectorOutcome spooled =
        run({config, QStringLiteral("--retries"), QStringLiteral("0")});
    ASSERT_EQ(spooled.exitCode, 4) << spooled.out.toStdString() << spooled.err.toStdString();
    ASSERT_EQ(spooledFiles().size(), 1);
    // The spooled file is copied out before the second run, which delivers from the spool; the
    // lambda gives empty bytes if it cannot open the file.
    const QString spooledCopy = writeDocument(QStringLiteral("spooled.json"), [this] {
        QFile file(spoolDir() + QLatin1Char('/') + spooledFiles().first());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }());

    const CollectorOutcome delivered = run({config});
    ASSERT_EQ(delivered.exitCode, 0) << delivered.out.toStdString() << delivered.err.toStdString();
    const QList<QByteArray> requests = ingestRequests();
    ASSERT_EQ(requests.size(), 3) << "the failed attempt, the spooled audit and the new one";

    QStringList files{spooledCopy};
    // Each body is saved as its own file; the source count shows every request is a whole audit of
    // all 13 sources.
    for (qsizetype n = 0; n < requests.size(); ++n) {
        const QByteArray body = bodyOf(requests.at(n));
        ASSERT_EQ(auditOf(requests.at(n)).value("sources").toArray().size(), sources.size());
        files << writeDocument(QStringLiteral("delivered-%1.json").arg(n), body);
    }
    // One validator run over the spooled copy and three bodies; counting four ": valid" lines
    // shows every file was judged, which exit 0 alone would not.
    const Verdict verdict = validate(files);
    EXPECT_EQ(verdict.exitCode, 0) << verdict.out.toStdString();
    EXPECT_EQ(verdict.out.count(QStringLiteral(": valid\n")), files.size())
        << verdict.out.toStdString();
}

// The schema holds the documents a current collector writes (every field of
// the format), refuses what an ingest could not build on, and the validator
// tells which document and where.
TEST_F(AuditSchema, RefusesDocumentsOutsideTheFormat) {
    // where is the location the validator prints: "/" is the document head, and rules about a
    // record as a whole, such as a missing or unknown field, are reported at the record rather
    // than at a field.
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        const char* where; // the document path the validator names
    };
    const QList<Case> cases = {
        {"an unknown code",
         [](QJsonObject& d) { editSource(d, 1, [](QJsonObject& s) { s["code"] = "tls.bad"; }); },
         "/sources/1/code"},
        {"a record without result",
         [](QJsonObject& d) { editSource(d, 0, [](QJsonObject& s) { s.remove("result"); }); },
         "/sources/0"},
        {"an unknown result",
         [](QJsonObject& d) { editSource(d, 2, [](QJsonObject& s) { s["result"] = "slow"; }); },
         "/sources/2/result"},
        {"a failed source without detail",
         [](QJsonObject& d) { editSource(d, 1, [](QJsonObject& s) { s.remove("detail"); }); },
         "/sources/1"},
        {"an ok source with a code",
         [](QJsonObject& d) {
             editSource(d, 0, [](QJsonObject& s) { s["code"] = "tcp.refused"; });
         },
         "/sources/0"},
        {"run.stopped with another result",
         [](QJsonObject& d) { editSource(d, 2, [](QJsonObject& s) { s["result"] = "http"; }); },
         "/sources/2/result"},
        {"an unknown field in a record",
         [](QJsonObject& d) { editSource(d, 0, [](QJsonObject& s) { s["password"] = "x"; }); },
         "/sources/0"},
        {"an unknown field in the head", [](QJsonObject& d) { d["token"] = "x"; }, "/"},
        {"no sources", [](QJsonObject& d) { d.remove("sources"); }, "/"},
        {"an empty source list", [](QJsonObject& d) { d["sources"] = QJsonArray(); }, "/sources"},
        {"another schema version", [](QJsonObject& d) { d["schema_version"] = 3; },
         "/schema_version"},
        {"an audit id in upper case",
         [](QJsonObject& d) { d["audit_id"] = "0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A6B"; },
         "/audit_id"},
        {"an audit id in braces",
         [](QJsonObject& d) { d["audit_id"] = "{0f8e2c1a-5b3d-4e6f-9a7b-1c2d3e4f5a6b}"; },
         "/audit_id"},
        {"a cut run without its cause", [](QJsonObject& d) { d.remove("interrupted_by"); }, "/"},
        {"a complete run with a cause", [](QJsonObject& d) { d["complete"] = true; }, "/complete"},
        {"an unknown signal", [](QJsonObject& d) { d["interrupted_by"] = "SIGKILL"; },
         "/interrupted_by"},
        {"a local time", [](QJsonObject& d) { d["started_at"] = "2026-12-17T02:21:13.123+01:00"; },
         "/started_at"},
        {"a port 0",
         [](QJsonObject& d) { editSource(d, 2, [](QJsonObject& s) { s["port"] = 0; }); },
         "/sources/2/port"},
        {"days left as a fraction",
         [](QJsonObject& d) {
             editStep(d, 1, "tls", [](QJsonObject& t) { t["days_left"] = -0.5; });
         },
         "/sources/1/tls/days_left"},
        {"a verified certificate with errors",
         [](QJsonObject& d) {
             // Record 0's certificate is verified, so any error text there must be refused.
             editStep(d, 0, "tls", [](QJsonObject& t) { t["errors"] = QJsonArray{"expired"}; });
         },
         "/sources/0/tls/errors"},
        {"a TLS error code that is no verification error",
         [](QJsonObject& d) {
             // Record 1's error_codes may hold only certificate verification codes, so a handshake
             // code is refused at its entry.
             editStep(d, 1, "tls",
                      [](QJsonObject& t) { t["error_codes"] = QJsonArray{"tls.handshake"}; });
         },
         "/sources/1/tls/error_codes/0"},
        {"a failed address with an unknown code",
         [](QJsonObject& d) {
             editSource(d, 0, [](QJsonObject& s) {
                 s["connect_failed"] = QJsonArray{QJsonObject{
                     {"address", "192.0.2.9"}, {"port", 28000}, {"code", "dns.timeout"}}};
             });
         },
         "/sources/0/connect_failed/0/code"},
        {"an empty auth scheme list",
         [](QJsonObject& d) {
             editStep(d, 0, "http", [](QJsonObject& h) { h["auth_schemes"] = QJsonArray(); });
         },
         "/sources/0/http/auth_schemes"},
        {"a manager spoken over another transport",
         [](QJsonObject& d) {
             editStep(d, 0, "manager", [](QJsonObject& m) { m["transport"] = "ftp"; });
         },
         "/sources/0/manager/transport"},
        {"a manager record that keeps a token",
         [](QJsonObject& d) {
             // Record 3 is the refused sign-in; a field outside the manager format is refused at
             // the manager object.
             editStep(d, 3, "manager", [](QJsonObject& m) { m["refresh_token"] = "eyJ"; });
         },
         "/sources/3/manager"},
        {"a count by type as text",
         [](QJsonObject& d) {
             // by_type counts must be numbers, so "3100" as text is refused at that one entry.
             editStep(d, 0, "manager", [](QJsonObject& m) {
                 QJsonObject inventory = m["inventory"].toObject();
                 inventory["by_type"] = QJsonObject{{"project", "3100"}};
                 m["inventory"] = inventory;
             });
         },
         "/sources/0/manager/inventory/by_type/project"},
        {"a refused sign-in with an unknown code",
         [](QJsonObject& d) {
             editSource(d, 3, [](QJsonObject& s) { s["code"] = "signin.wrong"; });
         },
         "/sources/3/code"},
        {"an HTTP status as text",
         [](QJsonObject& d) {
             editStep(d, 0, "http", [](QJsonObject& h) { h["status"] = "200"; });
         },
         "/sources/0/http/status"},
    };

    // The unedited document must pass first, so each later refusal comes from its one edit alone.
    const QString base = writeDocument(
        QStringLiteral("full.json"), QJsonDocument(fullDocument()).toJson(QJsonDocument::Compact));
    const Verdict accepted = validate({base});
    ASSERT_EQ(accepted.exitCode, 0) << accepted.out.toStdString();

    // One document each, validated one run at a time: each must be refused alone.
    for (qsizetype n = 0; n < cases.size(); ++n) {
        const Case& c = cases.at(n);
        SCOPED_TRACE(c.name);
        // A fresh document each time, so edits never add up across cases.
        QJsonObject doc = fullDocument();
        c.edit(doc);
        const QString file = writeDocument(QStringLiteral("bad-%1.json").arg(n),
                                           QJsonDocument(doc).toJson(QJsonDocument::Compact));
        const Verdict verdict = validate({file});
        EXPECT_EQ(verdict.exitCode, 1) << verdict.out.toStdString();
        // The output must begin with this file's invalid line and include an indented line naming
        // the expected location.
        EXPECT_TRUE(verdict.out.startsWith(file + QStringLiteral(": invalid\n")))
            << verdict.out.toStdString();
        EXPECT_TRUE(verdict.out.contains(QStringLiteral("\n  %1: ").arg(QLatin1String(c.where))))
            << verdict.out.toStdString();
    }

    // Not JSON at all, beside a valid one: the run says which.
    const QString broken = writeDocument(QStringLiteral("broken.json"), "{\"schema_version\": 1,");
    const Verdict mixed = validate({base, broken});
    // One broken file makes the whole run exit 1, while the valid file beside it still gets its
    // own verdict line.
    EXPECT_EQ(mixed.exitCode, 1) << mixed.out.toStdString();
    EXPECT_TRUE(mixed.out.contains(base + QStringLiteral(": valid\n")));
    EXPECT_TRUE(mixed.out.contains(broken + QStringLiteral(": invalid\n  not a JSON document")))
        << mixed.out.toStdString();
}
