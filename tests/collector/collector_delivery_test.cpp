// The real collector's delivery, spool and exit statuses against loopback
// ingest servers, and its refusals of bad configurations and missing secrets.
#include "CollectorMachine.h"

#include "collector/ExitCodes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

class CollectorDelivery : public CollectorMachine {
  protected:
    QString configWithOneSource(const QString& ingest) {
        good_ = startHttps(QStringLiteral("good"));
        return writeConfig(ingest, {source("HQ", "https://127.0.0.1", good_)});
    }
    int good_ = 0;

    // The attempts the collector reports for the audit it could not deliver.
    static int reportedAttempts(const CollectorOutcome& outcome) {
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral("could not deliver the audit to .*\\((\\d+) attempts\\)"))
                .match(outcome.err);
        return m.hasMatch() ? m.captured(1).toInt() : 1;
    }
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
    QProcessEnvironment httpsProxy = secretEnvironment();
    httpsProxy.insert("https_proxy", "https://px:px-SECRET@127.0.0.1:3128");
    QProcessEnvironment socks4Proxy = secretEnvironment();
    socks4Proxy.insert("ALL_PROXY", "socks4://127.0.0.1:1080");
    QProcessEnvironment noHostProxy = secretEnvironment();
    noHostProxy.insert("HTTPS_PROXY", "http://:3128");
    QProcessEnvironment badPortProxy = secretEnvironment();
    badPortProxy.insert("https_proxy", "socks5h://127.0.0.1:99999");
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
        {"https:// proxy",
         "{" + ingest + ",\"sources\":[" + goodSource + "]}",
         {},
         httpsProxy,
         ExitUsage,
         "the variable https_proxy holds no usable proxy URL: the scheme https:// is not "
         "supported (http://, socks5:// or socks5h:// are)."},
        {"socks4 proxy",
         "{" + ingest + ",\"sources\":[" + goodSource + "]}",
         {},
         socks4Proxy,
         ExitUsage,
         "the variable ALL_PROXY holds no usable proxy URL: the scheme socks4://"},
        {"proxy without host",
         "{" + ingest + ",\"sources\":[" + goodSource + "]}",
         {},
         noHostProxy,
         ExitUsage,
         "the variable HTTPS_PROXY holds no usable proxy URL"},
        {"proxy port out of range",
         "{" + ingest + ",\"sources\":[" + goodSource + "]}",
         {},
         badPortProxy,
         ExitUsage,
         "the variable https_proxy holds no usable proxy URL"},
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

// An attempt ends at its limit whatever the ingest does, and each attempt is
// one POST: the ingest sees exactly as many as the collector reports.
TEST_F(CollectorDelivery, AnswersThatDoNotComeEndTheAttemptAndEachAttemptIsOnePost) {
    struct Case {
        const char* name;
        QString statuses;
        QStringList serverArgs;
        int retries;
    };
    const QList<Case> cases = {
        // "HTTP/1.1 200 ..." one byte every 200 ms: never whole within a 1 s attempt.
        {"answer trickles", "200", {"--trickle-answer"}, 1},
        {"never answers", "0", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path("ingest")).removeRecursively();
        QDir(spoolDir()).removeRecursively();
        const QString config = configWithOneSource(startIngest(c.statuses, c.serverArgs));
        QElapsedTimer clock;
        clock.start();
        const CollectorOutcome outcome =
            run({config, "--retries", QString::number(c.retries), "--timeout", "1"});
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(outcome.exitCode, ExitSpooled) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("the ingest endpoint did not answer in time"))
            << outcome.err.toStdString();
        EXPECT_EQ(reportedAttempts(outcome), 1 + c.retries) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.count("WARNING: delivery failed"), c.retries);
        EXPECT_EQ(ingestRequests().size(), 1 + c.retries) << "one POST per attempt, no resend";
        // Attempts of 1 s, short pauses, the checks and the start (slower under sanitizers);
        // an answer that trickles in whole would take over 20 s.
        EXPECT_LT(elapsed, (1 + c.retries) * 1000 + 6000);
        EXPECT_EQ(spooledFiles().size(), 1);
        expectNoSecret(outcome);
    }
}

// 429 and 503 are tried again after the pause the server asks for, when it
// fits; a pause beyond what delivery may wait ends the delivery at once.
TEST_F(CollectorDelivery, TooManyRequestsIsRetriedAfterThePauseTheIngestAsks) {
    struct Case {
        const char* name;
        QString statuses;
        QString retryAfter; // empty: no Retry-After field
        int exitCode;
        int posts;
        qint64 minGapMs; // between the first two POSTs
        QString message;
    };
    const QList<Case> cases = {
        {"retry after 1 s", "429,200", "1", ExitDelivered, 2, 1000,
         "WARNING: delivery failed (the ingest endpoint answered HTTP 429); trying again in 1 s."},
        {"no retry after", "429,200", "", ExitDelivered, 2, 0,
         "WARNING: delivery failed (the ingest endpoint answered HTTP 429); trying again in 0.1 "
         "s."},
        {"unavailable, retry after 1 s", "503,200", "1", ExitDelivered, 2, 1000,
         "(the ingest endpoint answered HTTP 503); trying again in 1 s."},
        {"retry after an hour", "429,200", "3600", ExitSpooled, 1, 0,
         "ERROR: could not deliver the audit to https://localhost:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path("ingest")).removeRecursively();
        QDir(spoolDir()).removeRecursively();
        QStringList more;
        if (!c.retryAfter.isEmpty())
            more << "--retry-after" << c.retryAfter;
        const QString config = configWithOneSource(startIngest(c.statuses, more));
        QElapsedTimer clock;
        clock.start();
        const CollectorOutcome outcome = run({config});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(c.message)) << outcome.err.toStdString();
        const QList<QByteArray> requests = ingestRequests();
        ASSERT_EQ(requests.size(), c.posts);
        if (c.posts >= 2) {
            EXPECT_GE(ingestRequestTime(0).msecsTo(ingestRequestTime(1)), c.minGapMs);
        }
        if (c.exitCode == ExitSpooled) {
            EXPECT_TRUE(outcome.err.contains("HTTP 429 and asks to wait 3600 s, more than 60 s"))
                << outcome.err.toStdString();
            EXPECT_LT(clock.elapsed(), 10000) << "no wait for a pause that does not fit";
            EXPECT_EQ(spooledFiles().size(), 1);
        }
        expectNoSecret(outcome);
    }
}

// Every attempt of an audit, in this run and from the spool in the next,
// carries the same Idempotency-Key, so that the ingest can drop repeats.
TEST_F(CollectorDelivery, EveryAttemptOfAnAuditCarriesTheSameIdempotencyKey) {
    const CollectorOutcome first =
        run({configWithOneSource(startIngest("500,503,500")), "--retries", "2"});
    EXPECT_EQ(first.exitCode, ExitSpooled) << first.err.toStdString();
    const QList<QByteArray> attempts = ingestRequests();
    ASSERT_EQ(attempts.size(), 3);
    const QByteArray key = headerOf(attempts.first(), "Idempotency-Key");
    EXPECT_FALSE(QUuid::fromString(QLatin1String(key)).isNull()) << key.constData();
    EXPECT_EQ(QUuid::fromString(QLatin1String(key)).toByteArray(QUuid::WithoutBraces), key)
        << "a lowercase UUID without braces";
    for (const QByteArray& request : attempts)
        EXPECT_EQ(headerOf(request, "Idempotency-Key"), key);
    const QJsonObject audit = auditOf(attempts.first());
    if (audit.contains("audit_id")) {
        EXPECT_EQ(key, audit.value("audit_id").toString().toLatin1());
    } else {
        EXPECT_EQ(key, QUuid::fromRfc4122(QCryptographicHash::hash(bodyOf(attempts.first()),
                                                                   QCryptographicHash::Sha256)
                                              .first(16))
                           .toByteArray(QUuid::WithoutBraces));
    }

    QDir(ingestDir()).removeRecursively();
    const CollectorOutcome second =
        run({writeConfig(startIngest(), {source("HQ", "https://127.0.0.1", good_)})});
    EXPECT_EQ(second.exitCode, ExitDelivered) << second.err.toStdString();
    const QList<QByteArray> requests = ingestRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(headerOf(requests.at(0), "Idempotency-Key"), key)
        << "the spooled audit keeps its key";
    EXPECT_NE(headerOf(requests.at(1), "Idempotency-Key"), key) << "a new audit has its own";
    for (const QByteArray& request : requests) {
        EXPECT_EQ(headerOf(request, "Content-Type"), "application/json");
        EXPECT_EQ(headerOf(request, "Content-Length").toLongLong(), bodyOf(request).size());
        EXPECT_TRUE(headerOf(request, "User-Agent").startsWith("ORBEL-ZEVRA-Collector/"));
        EXPECT_EQ(headerOf(request, "Connection"), "close");
        EXPECT_EQ(headerOf(request, "Cookie"), "");
    }
}

// The delivery takes the proxy the environment names, as curl does, with TLS
// end to end through the tunnel: the proxy never sees the token.
TEST_F(CollectorDelivery, DeliveryGoesThroughTheProxyTheEnvironmentNames) {
    struct Case {
        const char* name;
        QString proxy; // the test server's mode
        QStringList proxyArgs;
        QList<QPair<QString, QString>> variables; // %1: the proxy's port
        QString
            tunnel; // how the proxy records the tunnel to the ingest (%2: its port); empty: direct
    };
    const QString connect = "CONNECT localhost:%2 HTTP/1.1\r\n";
    const QList<Case> cases = {
        {"https_proxy", "--connect-proxy", {}, {{"https_proxy", "http://127.0.0.1:%1"}}, connect},
        {"credentials in the URL",
         "--connect-proxy",
         {"--proxy-credentials", "px:px-SECRET-pass"},
         {{"HTTPS_PROXY", "http://px:px-SECRET-pass@127.0.0.1:%1/"}},
         connect},
        {"ALL_PROXY, host:port", "--connect-proxy", {}, {{"ALL_PROXY", "127.0.0.1:%1"}}, connect},
        {"socks5h: the proxy resolves the name",
         "--socks5-proxy",
         {},
         {{"all_proxy", "socks5h://127.0.0.1:%1"}},
         "SOCKS5 CONNECT localhost:%2\r\n"},
        {"socks5: the name is resolved here",
         "--socks5-proxy",
         {},
         {{"all_proxy", "socks5://127.0.0.1:%1"}},
         "SOCKS5 CONNECT 127.0.0.1:%2\r\n|SOCKS5 CONNECT ::1:%2\r\n"},
        {"no_proxy names the endpoint",
         "--connect-proxy",
         {},
         {{"https_proxy", "http://127.0.0.1:%1"}, {"no_proxy", "example.org,.localhost"}},
         ""},
        {"NO_PROXY *",
         "--connect-proxy",
         {},
         {{"https_proxy", "http://127.0.0.1:%1"}, {"NO_PROXY", "*"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ingestDir()).removeRecursively();
        QDir(proxyDir()).removeRecursively();
        const QString ingest = startIngest();
        const QString config = configWithOneSource(ingest);
        const int proxyPort = startProxy(c.proxy, c.proxyArgs);
        QProcessEnvironment env = secretEnvironment();
        for (const auto& [name, value] : c.variables)
            env.insert(name, QString(value).replace("%1", QString::number(proxyPort)));
        const CollectorOutcome outcome = run({config}, env);
        EXPECT_EQ(outcome.exitCode, ExitDelivered) << outcome.err.toStdString();
        const QList<QByteArray> requests = ingestRequests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(headerOf(requests.first(), "Authorization"), "Bearer " + token.toUtf8())
            << "TLS end to end: the ingest reads what the proxy cannot";
        const QStringList expected =
            QString(c.tunnel).replace("%2", QString::number(QUrl(ingest).port())).split('|');
        const QList<QByteArray> opened = proxyRecords("connect");
        const qsizetype toIngest =
            std::count_if(opened.cbegin(), opened.cend(), [&](const QByteArray& record) {
                return std::any_of(expected.cbegin(), expected.cend(), [&](const QString& e) {
                    return !e.isEmpty() && record.startsWith(e.toUtf8());
                });
            });
        EXPECT_EQ(toIngest > 0, !c.tunnel.isEmpty()) << opened.join("--").constData();
        for (const QByteArray& record : opened) {
            if (record.startsWith("CONNECT ")) {
                EXPECT_TRUE(record.contains("\r\nUser-Agent: ORBEL-ZEVRA-Collector/"))
                    << record.constData();
            }
        }
        EXPECT_EQ(proxyRecords("tunnel").size(), c.tunnel.isEmpty() ? 0 : 1)
            << "one tunnel for the one attempt";
        for (const QByteArray& bytes : proxyRecords("tunnel")) {
            EXPECT_FALSE(bytes.contains(token.toUtf8())) << "the token passed the proxy in clear";
            EXPECT_FALSE(bytes.contains("POST ")) << "the request passed the proxy in clear";
        }
        expectNoSecret(outcome);
    }
}

// A proxy that fails is named in the lines, never with its credentials, and
// the ingest sees nothing.
TEST_F(CollectorDelivery, AProxyThatFailsIsNamedWithoutItsCredentials) {
    struct Case {
        const char* name;
        QStringList proxyArgs; // empty: nothing listens on the proxy's port
        int warnings;          // retries made
        QString message;
    };
    const QList<Case> cases = {
        {"nothing listens",
         {},
         1,
         "ERROR: could not deliver the audit to "
         "https://localhost:%2/wp-json/orbel-zevra/v1/audits: "
         "the proxy http://127.0.0.1:%1 of https_proxy refused the connection (2 attempts)."},
        {"credentials refused",
         {"--proxy-credentials", "px:other"},
         0,
         "ERROR: could not deliver the audit to "
         "https://localhost:%2/wp-json/orbel-zevra/v1/audits: "
         "the proxy http://127.0.0.1:%1 of https_proxy did not accept the credentials of its URL."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ingestDir()).removeRecursively();
        QDir(spoolDir()).removeRecursively();
        const QString ingest = startIngest();
        const QString config = configWithOneSource(ingest);
        const int proxyPort =
            c.proxyArgs.isEmpty() ? closedPort() : startProxy("--connect-proxy", c.proxyArgs);
        QProcessEnvironment env = secretEnvironment();
        env.insert("https_proxy",
                   QStringLiteral("http://px:px-SECRET@127.0.0.1:%1").arg(proxyPort));
        const CollectorOutcome outcome = run({config, "--retries", "1"}, env);
        EXPECT_EQ(outcome.exitCode, ExitSpooled) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(c.message.arg(proxyPort).arg(QUrl(ingest).port())))
            << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.count("WARNING: delivery failed"), c.warnings);
        EXPECT_TRUE(ingestRequests().isEmpty());
        EXPECT_EQ(spooledFiles().size(), 1);
        expectNoSecret(outcome);
    }
}
