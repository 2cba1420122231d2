// The real collector's delivery, spool and exit statuses against loopback
// ingest servers, and its refusals of bad configurations and missing secrets.
#include "CollectorMachine.h"

#include "collector/ExitCodes.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

class CollectorDelivery : public CollectorMachine {
  protected:
    QString configWithOneSource(const QString& ingest) {
        good_ = startHttps(QStringLiteral("good"));
        return writeConfig(ingest, {source("HQ", "https://127.0.0.1", good_)});
    }
    int good_ = 0;
};

TEST_F(CollectorDelivery, RetriesAServerErrorAndSucceeds) {
    const QString config = configWithOneSource(startIngest(QStringLiteral("500,200")));
    const CollectorOutcome outcome = run({config});
    EXPECT_EQ(outcome.exitCode, ExitDelivered) << (outcome.err).toStdString();
    const QList<QByteArray> requests = ingestRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(bodyOf(requests.at(0)), bodyOf(requests.at(1))) << "the same audit is sent again";
    EXPECT_TRUE(
        outcome.err.contains("WARNING: delivery failed (the ingest endpoint answered HTTP 500)"))
        << (outcome.err).toStdString();
    EXPECT_TRUE(spooledFiles().isEmpty());
    expectNoSecret(outcome);
}

TEST_F(CollectorDelivery, RefusedTokenIsNotRetriedAndTheAuditIsSpooled) {
    const QString config = configWithOneSource(startIngest(QStringLiteral("401")));
    const CollectorOutcome outcome = run({config});
    EXPECT_EQ(outcome.exitCode, ExitTokenRefused);
    EXPECT_EQ(ingestRequests().size(), 1);
    EXPECT_TRUE(outcome.err.contains(
        "ERROR: token refused: the ingest endpoint refused the token (HTTP 401)"))
        << (outcome.err).toStdString();
    ASSERT_EQ(spooledFiles().size(), 1);
    const QString spooled = spoolDir() + "/" + spooledFiles().first();
    EXPECT_EQ(QFileInfo(spooled).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        << "a spooled audit is readable by its owner only";
    expectNoSecret(outcome);
}

// Nothing lost: an audit that cannot be delivered waits in the spool and goes
// first, before the new audit, on the next run.
TEST_F(CollectorDelivery, UndeliveredAuditIsSpooledAndSentFirstNextRun) {
    const QString unreachable = ingestUrl(closedPort());
    const CollectorOutcome first = run({configWithOneSource(unreachable), "--retries", "2"});
    EXPECT_EQ(first.exitCode, ExitSpooled) << (first.err).toStdString();
    EXPECT_EQ(first.err.count("WARNING: delivery failed"), 2) << (first.err).toStdString();
    EXPECT_TRUE(first.err.contains("will be sent first on the next run"))
        << (first.err).toStdString();
    ASSERT_EQ(spooledFiles().size(), 1);
    QFile spooledFile(spoolDir() + "/" + spooledFiles().first());
    ASSERT_TRUE(spooledFile.open(QIODevice::ReadOnly));
    const QByteArray spooled = spooledFile.readAll();
    EXPECT_EQ(QJsonDocument::fromJson(spooled).object().value("sources").toArray().size(), 1);
    expectNoSecret(first);

    const QString ingest = startIngest();
    const CollectorOutcome second =
        run({writeConfig(ingest, {source("HQ", "https://127.0.0.1", good_)})});
    EXPECT_EQ(second.exitCode, ExitDelivered) << (second.err).toStdString();
    const QList<QByteArray> requests = ingestRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(bodyOf(requests.at(0)), spooled) << "the spooled audit goes first";
    EXPECT_LT(auditOf(requests.at(0)).value("started_at").toString(),
              auditOf(requests.at(1)).value("started_at").toString());
    for (const QByteArray& request : requests)
        EXPECT_TRUE(request.contains("\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n"));
    EXPECT_TRUE(spooledFiles().isEmpty());
    EXPECT_TRUE(second.out.contains("Delivering 1 spooled audit first."))
        << (second.out).toStdString();
    expectNoSecret(second);
}

TEST_F(CollectorDelivery, IngestWithAnUntrustedCertificateIsNotSentTheToken) {
    QDir().mkpath(ingestDir());
    const int port = startHttps(QStringLiteral("stranger"), {"--record", ingestDir()});
    const CollectorOutcome outcome = run({configWithOneSource(ingestUrl(port))});
    EXPECT_EQ(outcome.exitCode, ExitSpooled);
    EXPECT_TRUE(ingestRequests().isEmpty());
    EXPECT_FALSE(outcome.err.contains("WARNING: delivery failed"))
        << "a TLS failure is not retried";
    EXPECT_EQ(spooledFiles().size(), 1);
}

// Usage errors and missing secrets end the run before any check or delivery.
TEST_F(CollectorDelivery, RefusesBadConfigurationsAndMissingTokens) {
    const QByteArray goodSource =
        R"({"source_type":"bimcloud_local","client_code":"ABC","client_name":"ABC","instance_code":"HQ",)"
        R"("url":"http://bimsrv","port":28000,"username":"svc","password_env":"KELDRATH_CLIENT_BIMCLOUD_PASSWORD"})";
    const QByteArray ingest =
        R"("ingest":{"endpoint":"https://portal.example/wp-json/orbel-zevra/v1/audits","token_env":"ORBEL_ZEVRA_COLLECTOR_TOKEN"})";
    QProcessEnvironment noToken = secretEnvironment();
    noToken.remove("ORBEL_ZEVRA_COLLECTOR_TOKEN");
    QProcessEnvironment badToken = secretEnvironment();
    badToken.insert("ORBEL_ZEVRA_COLLECTOR_TOKEN", "tok-SECRET\r\nX-Injected: 1");

    struct Case {
        const char* name;
        QByteArray config; // empty: no file at that path
        QStringList extraArgs;
        std::optional<QProcessEnvironment> env;
        int exitCode;
        QString message;
    };
    const QList<Case> cases = {
        {"malformed", "{\"ingest\": {", {}, {}, ExitUsage, "not valid JSON"},
        {"top level array", "[]", {}, {}, ExitUsage, "the top level is not a JSON object"},
        {"no ingest",
         "{\"sources\":[" + goodSource + "]}",
         {},
         {},
         ExitUsage,
         "the \"ingest\" object is missing"},
        {"http endpoint",
         R"({"ingest":{"endpoint":"http://portal.example/audits","token_env":"T"},"sources":[)" +
             goodSource + "]}",
         {},
         {},
         ExitUsage,
         "the ingest endpoint must be an https:// URL, not http://portal.example/audits"},
        {"no token_env",
         R"({"ingest":{"endpoint":"https://portal.example/a"},"sources":[)" + goodSource + "]}",
         {},
         {},
         ExitUsage,
         "\"ingest\" has no \"token_env\""},
        {"empty sources",
         "{" + ingest + ",\"sources\":[]}",
         {},
         {},
         ExitUsage,
         "the \"sources\" list is empty"},
        {"source without url",
         "{" + ingest +
             R"(,"sources":[{"source_type":"bimcloud_local","client_code":"A","instance_code":"HQ","port":1,"username":"u"}]})",
         {},
         {},
         ExitUsage,
         "source 1 has no \"url\""},
        {"local source without port",
         "{" + ingest + ",\"sources\":[" + QByteArray(goodSource).replace("28000", "null") + "]}",
         {},
         {},
         ExitUsage,
         "source 1 (HQ) needs a \"port\" from 1 to 65535"},
        {"unknown type",
         "{" + ingest + ",\"sources\":[" + QByteArray(goodSource).replace("bimcloud_local", "ftp") +
             "]}",
         {},
         {},
         ExitUsage,
         "unknown \"source_type\": ftp"},
        {"missing file", "", {}, {}, ExitUsage, "cannot be read"},
        {"unknown option", "{}", {"--fast"}, {}, ExitUsage, "unknown option --fast"},
        {"unreadable CA file",
         "{" + ingest + ",\"sources\":[" + goodSource + "]}",
         {"--ca-file", "/nonexistent/ca.pem"},
         {},
         ExitUsage,
         "the CA file /nonexistent/ca.pem"},
        {"no token",
         "{" + ingest + ",\"sources\":[" + goodSource + "]}",
         {},
         noToken,
         ExitMissingSecret,
         "the variable ORBEL_ZEVRA_COLLECTOR_TOKEN is not set or empty"},
        {"token with a line break",
         "{" + ingest + ",\"sources\":[" + goodSource + "]}",
         {},
         badToken,
         ExitMissingSecret,
         "holds no usable token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString config = path("absent.json");
        if (!c.config.isEmpty())
            config = writeConfigText(c.config);
        const CollectorOutcome outcome = run(QStringList{config} + c.extraArgs, c.env);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << (outcome.err).toStdString();
        EXPECT_TRUE(outcome.err.startsWith("ERROR: ")) << (outcome.err).toStdString();
        EXPECT_TRUE(outcome.err.contains(c.message)) << (outcome.err).toStdString();
        EXPECT_TRUE(outcome.out.isEmpty()) << "nothing is audited: " << (outcome.out).toStdString();
        EXPECT_TRUE(spooledFiles().isEmpty());
        expectNoSecret(outcome);
    }
}

TEST_F(CollectorDelivery, HelpDocumentsEveryExitStatus) {
    const CollectorOutcome outcome = run({"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    for (const int code : {ExitDelivered, ExitInternal, ExitUsage, ExitMissingSecret, ExitSpooled,
                           ExitTokenRefused, ExitLost})
        EXPECT_TRUE(outcome.out.contains(QStringLiteral("\n  %1  ").arg(code))) << code;
    EXPECT_TRUE(outcome.out.contains("--ca-file FILE"));
    EXPECT_TRUE(outcome.out.contains("trusted-ca.pem beside CONFIG"));
}
