// The real collector against real loopback servers: what it checks, how it
// classifies each source, and what it prints and delivers.
#include "CollectorMachine.h"
#include "collector/SourceResult.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

QJsonObject recordFor(const QJsonObject& audit, const QString& label) {
    for (const QJsonValue& v : audit.value(QStringLiteral("sources")).toArray())
        if (v.toObject().value(QStringLiteral("instance_code")).toString() == label)
            return v.toObject();
    return {};
}

QStringList linesOf(const QString& text, const QString& prefix) {
    QStringList found;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            found << line;
    return found;
}

} // namespace

class CollectorAudit : public CollectorMachine {};

// One run over every kind of source: each is classified by the first step
// that fails, with that step's facts in its record and one line per step.
TEST_F(CollectorAudit, ClassifiesEachSourceByItsFirstFailingStep) {
    const QString ingest = startIngest();
    const int good = startHttps(QStringLiteral("good"));
    const int expired = startHttps(QStringLiteral("expired"));
    const int latelyExpired = startHttps(QStringLiteral("lately-expired"));
    const int wrongName = startHttps(QStringLiteral("wrongname"));
    const int stranger = startHttps(QStringLiteral("stranger"));
    const int plain =
        startServer({QStringLiteral("--location"), QStringLiteral("/manager/?next=SECRET")});
    const int failing = startServer({QStringLiteral("--statuses"), QStringLiteral("503")});
    const int silent = startServer({QStringLiteral("--silent")});
    const int closed = closedPort();

    struct Case {
        QString label;
        QJsonObject source;
        QString result;
        QString code;
        QString detailPart;
    };
    const QList<Case> cases = {
        {"good", source("good", "https://127.0.0.1", good), "ok", "", ""},
        {"by-name", source("by-name", "https://localhost", good), "ok", "", ""},
        {"plain", source("plain", "http://127.0.0.1", plain), "ok", "", ""},
        {"expired", source("expired", "https://127.0.0.1", expired), "tls", "tls.expired",
         "certificate expired on"},
        {"lately-expired", source("lately-expired", "https://127.0.0.1", latelyExpired), "tls",
         "tls.expired", "certificate expired on"},
        {"wrongname", source("wrongname", "https://127.0.0.1", wrongName), "tls",
         "tls.name_mismatch", "not valid for the name 127.0.0.1"},
        {"stranger", source("stranger", "https://127.0.0.1", stranger), "tls", "tls.untrusted",
         "not issued by a trusted authority"},
        {"failing", source("failing", "http://127.0.0.1", failing), "http", "http.server_error",
         "server error 503"},
        {"silent-http", source("silent-http", "http://127.0.0.1", silent), "timeout",
         "http.timeout", "no answer to GET"},
        {"silent-tls", source("silent-tls", "https://127.0.0.1", silent), "timeout", "tls.timeout",
         "TLS handshake"},
        {"closed", source("closed", "http://127.0.0.1", closed), "refused", "tcp.refused",
         "connection refused"},
        // The machine's resolver may say "no such name" or fail outright.
        {"nowhere", source("nowhere", "https://nowhere.invalid", 28000), "dns", "dns.",
         "nowhere.invalid"},
    };
    QList<QJsonObject> sources;
    for (const Case& c : cases)
        sources << c.source;

    const CollectorOutcome outcome = run({writeConfig(ingest, sources)});
    ASSERT_EQ(outcome.exitCode, 0) << (outcome.err).toStdString();

    const QList<QByteArray> requests = ingestRequests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject audit = auditOf(requests.first());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        const QJsonObject record = recordFor(audit, c.label);
        EXPECT_EQ(record.value("result").toString(), c.result);
        EXPECT_TRUE(c.code.isEmpty() ? !record.contains("code")
                                     : record.value("code").toString().startsWith(c.code))
            << record.value("code").toString().toStdString();
        EXPECT_TRUE(record.value("detail").toString().contains(c.detailPart))
            << (record.value("detail").toString()).toStdString();
        const QStringList results = linesOf(outcome.out, "[" + c.label + "] Result: " + c.result);
        EXPECT_EQ(results.size(), 1) << (outcome.out).toStdString();
    }

    // The facts of the steps that ran.
    const QJsonObject ok = recordFor(audit, "good");
    EXPECT_EQ(ok.value("dns")["addresses"].toArray().first().toString(), "127.0.0.1");
    EXPECT_EQ(ok.value("connect")["port"].toInt(), good);
    const QJsonObject tls = ok.value("tls").toObject();
    EXPECT_TRUE(tls.value("protocol").toString().startsWith("TLSv1."));
    EXPECT_EQ(tls.value("subject").toString(), "CN=localhost");
    EXPECT_EQ(tls.value("issuer").toString(), "CN=Orbel Test CA");
    EXPECT_EQ(tls.value("names").toArray(), QJsonArray({"localhost", "127.0.0.1"}));
    EXPECT_GE(tls.value("days_left").toInt(), 28);
    EXPECT_LE(tls.value("days_left").toInt(), 30);
    EXPECT_TRUE(tls.value("verified").toBool());
    EXPECT_EQ(ok.value("http")["status"].toInt(), 200);
    EXPECT_EQ(ok.value("http")["server"].toString(), "orbel-test-server");

    const QJsonObject redirect = recordFor(audit, "plain");
    EXPECT_EQ(redirect.value("http")["location"].toString(),
              QStringLiteral("http://127.0.0.1:%1/manager/").arg(plain))
        << "the redirect target is kept without its query";
    EXPECT_FALSE(recordFor(audit, "plain").contains("tls"));

    const QJsonObject bad = recordFor(audit, "expired").value("tls").toObject();
    EXPECT_FALSE(bad.value("verified").toBool());
    EXPECT_LT(bad.value("days_left").toInt(), 0);
    EXPECT_EQ(bad.value("error_codes").toArray(), QJsonArray({"tls.expired"}));
    EXPECT_EQ(recordFor(audit, "lately-expired").value("tls")["days_left"].toInt(), -1)
        << "an hour after its end a certificate has -1 days left, not 0";
    EXPECT_EQ(tls.value("error_codes").toArray(), QJsonArray());
    EXPECT_EQ(recordFor(audit, "closed").value("connect_failed").toArray(),
              QJsonArray({QJsonObject{
                  {"address", "127.0.0.1"}, {"port", closed}, {"code", "tcp.refused"}}}));
    EXPECT_FALSE(ok.contains("connect_failed"));
    EXPECT_FALSE(recordFor(audit, "expired").contains("http"))
        << "nothing is requested over a connection that failed verification";

    // The document's head.
    EXPECT_EQ(audit.value("schema_version").toInt(), 2);
    EXPECT_EQ(audit.value("collector_version").toString(), ORBEL_VERSION);
    EXPECT_EQ(audit.value("client_code").toString(), "ABC");
    EXPECT_FALSE(audit.value("host_name").toString().isEmpty());
    EXPECT_TRUE(audit.value("started_at").toString().endsWith("Z"));
    EXPECT_LE(audit.value("started_at").toString(), audit.value("finished_at").toString());
    EXPECT_EQ(audit.value("sources").toArray().size(), cases.size());

    EXPECT_EQ(linesOf(outcome.out, "[good] TLS: TLSv1.").size(), 1) << (outcome.out).toStdString();
    EXPECT_EQ(linesOf(outcome.out, "[good] HTTP: 200").size(), 1) << (outcome.out).toStdString();
    EXPECT_TRUE(outcome.out.contains("then signing in to each server's manager API"))
        << (outcome.out).toStdString();
    EXPECT_TRUE(outcome.out.contains(
        "Audited 12 sources: 3 ok, 1 dns, 1 refused, 2 timeout, 4 tls, 1 http."))
        << (outcome.out).toStdString();
    EXPECT_TRUE(spooledFiles().isEmpty());
    expectNoSecret(outcome);
}

// Whole days left, rounded down: negative from the first second after the end.
TEST(CollectorDaysLeft, RoundsDown) {
    const QDateTime end(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    const struct {
        qint64 secondsBeforeEnd;
        qint64 daysLeft;
    } cases[] = {{86400 + 1, 1}, {86400, 1},   {86399, 0},  {0, 0},
                 {-1, -1},       {-86400, -1}, {-86401, -2}};
    for (const auto& c : cases)
        EXPECT_EQ(daysLeftUntil(end, end.addSecs(-c.secondsBeforeEnd)), c.daysLeft)
            << c.secondsBeforeEnd << " s before the end";
}

TEST_F(CollectorAudit, DeliversWithTheBearerTokenOnlyInTheAuthorizationHeader) {
    const QString ingest = startIngest();
    const int good = startHttps(QStringLiteral("good"));
    const CollectorOutcome outcome =
        run({writeConfig(ingest, {source("HQ", "https://127.0.0.1", good)})});
    ASSERT_EQ(outcome.exitCode, 0) << (outcome.err).toStdString();
    const QList<QByteArray> requests = ingestRequests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray& request = requests.first();
    EXPECT_TRUE(request.startsWith("POST /wp-json/orbel-zevra/v1/audits HTTP/1.1\r\n"));
    EXPECT_TRUE(request.contains("\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n"));
    EXPECT_EQ(request.count(token.toUtf8()), 1) << "the token appears once, in the header";
    EXPECT_FALSE(request.contains(password.toUtf8()));
    EXPECT_TRUE(request.toLower().contains("content-type: application/json"));
    EXPECT_TRUE(
        outcome.out.contains(QStringLiteral("Delivered the audit to %1 (HTTP 200).").arg(ingest)))
        << (outcome.out).toStdString();
    expectNoSecret(outcome);
}

// BIMcloud SaaS: checked on the tenant URL without a port; with a debug
// folder the exchanges are written there, cookies and queries left out.
TEST_F(CollectorAudit, WritesSaasDiscoveryExchangesWithoutSecrets) {
    const QString ingest = startIngest();
    const int tenant =
        startHttps(QStringLiteral("good"),
                   {QStringLiteral("--statuses"), QStringLiteral("302,200"),
                    QStringLiteral("--location"), QStringLiteral("/login?code=SECRET-code"),
                    QStringLiteral("--set-cookie"), QStringLiteral("session=COOKIE-SECRET")});
    const QString debug = path(QStringLiteral("saas-debug"));
    QJsonObject saas = source("Tenant", QStringLiteral("https://localhost:%1").arg(tenant),
                              QJsonValue::Null, QStringLiteral("bimcloud_saas"));
    const CollectorOutcome outcome =
        run({writeConfig(ingest, {saas}), QStringLiteral("--with-head"),
             QStringLiteral("--debug-dir"), debug});
    ASSERT_EQ(outcome.exitCode, 0) << (outcome.err).toStdString();
    EXPECT_TRUE(outcome.out.contains("or else in the browser")) << (outcome.out).toStdString();

    // The machine has no browser to open (CollectorMachine names none): the
    // sign-in that follows the outside checks fails.
    const QJsonObject record = recordFor(auditOf(ingestRequests().first()), "Tenant");
    EXPECT_EQ(record.value("result").toString(), "signin");
    EXPECT_EQ(record.value("code").toString(), "signin.failed");
    EXPECT_TRUE(record.value("port").isNull());
    EXPECT_EQ(record.value("http")["status"].toInt(), 302);

    QFile file(QDir(debug).filePath("Tenant-discovery.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("> GET https://localhost:%1\n").arg(tenant)))
        << (text).toStdString();
    EXPECT_TRUE(text.contains("< 302 Test\n")) << (text).toStdString();
    EXPECT_TRUE(text.contains("< Server: orbel-test-server\n")) << (text).toStdString();
    EXPECT_TRUE(text.contains("< Set-Cookie: (not recorded)\n")) << (text).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("> GET https://localhost:%1/login\n").arg(tenant)))
        << "the redirect is followed for discovery: " << text.toStdString();
    expectNoSecret(outcome);
}

// A hop of the redirect chain whose certificate fails verification is
// written to the debug folder, and nothing is sent to it.
TEST_F(CollectorAudit, SendsNothingToADiscoveryHopThatFailsVerification) {
    const QString ingest = startIngest();
    const QString expiredDir = path(QStringLiteral("expired-hop"));
    QDir().mkpath(expiredDir);
    const int expired =
        startHttps(QStringLiteral("expired"), {QStringLiteral("--record"), expiredDir});
    const int tenant = startHttps(QStringLiteral("good"),
                                  {QStringLiteral("--statuses"), QStringLiteral("302"),
                                   QStringLiteral("--location"),
                                   QStringLiteral("https://127.0.0.1:%1/login").arg(expired)});
    const QString debug = path(QStringLiteral("saas-debug"));
    const CollectorOutcome outcome = run(
        {writeConfig(ingest, {source("Tenant", QStringLiteral("https://localhost:%1").arg(tenant),
                                     QJsonValue::Null, QStringLiteral("bimcloud_saas"))}),
         QStringLiteral("--debug-dir"), debug});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QJsonObject record = recordFor(auditOf(ingestRequests().first()), "Tenant");
    EXPECT_EQ(record.value("http")["status"].toInt(), 302);
    EXPECT_EQ(record.value("result").toString(), "signin_needed")
        << "discovery does not change the source's result: the outside checks passed, and a "
           "run without a head has no authorisation for the tenant";

    QFile file(QDir(debug).filePath("Tenant-discovery.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("> GET https://127.0.0.1:%1/login\n").arg(expired)))
        << text.toStdString();
    EXPECT_TRUE(text.contains("< no answer: nothing sent: the certificate failed verification: "
                              "certificate expired on "))
        << text.toStdString();
    EXPECT_TRUE(QDir(expiredDir).isEmpty()) << "no request reached the hop";
}
