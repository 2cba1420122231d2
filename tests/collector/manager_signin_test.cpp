// The collector's sign-in to local sources' manager API and its audit, against
// the fake manager (orbel-zevra-test-manager): what the audit records, the
// findings of a refusing or broken manager, and where the password goes.
#include "CollectorMachine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

namespace {

QJsonObject recordFor(const QJsonObject& audit, const QString& label) {
    for (const QJsonValue& v : audit.value(QStringLiteral("sources")).toArray())
        if (v.toObject().value(QStringLiteral("instance_code")).toString() == label)
            return v.toObject();
    return {};
}

QJsonObject auditOfOutput(const QString& out) {
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('{')))
            return QJsonDocument::fromJson(line.toUtf8()).object();
    return {};
}

// Whether the audit printed in out holds to docs/audit.schema.json
// (validate_audit.py); the validator's verdict otherwise.
QString schemaVerdict(const QString& out, const QString& folder) {
    QString file;
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('{'))) {
            file = folder + QStringLiteral("/audit.json");
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write ") + file;
            f.write(line.toUtf8());
        }
    if (file.isEmpty())
        return QStringLiteral("no audit printed");
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORBEL_AUDIT_VALIDATOR),
                                                         QStringLiteral(ORBEL_AUDIT_SCHEMA), file});
    if (!validator.waitForFinished(60000))
        validator.kill();
    return validator.exitCode() == 0 ? QString() : QString::fromUtf8(validator.readAll());
}

qsizetype linesWith(const QString& text, const QString& part) {
    return text.split(QLatin1Char('\n')).filter(part).size();
}

} // namespace

class ManagerSignIn : public CollectorMachine {
  protected:
    void TearDown() override {
        for (auto& manager : managers_) {
            manager->kill();
            manager->waitForFinished(5000);
        }
        CollectorMachine::TearDown();
    }

    // Starts a fake manager with the service user and this configuration
    // (http, or https with the test authority's good certificate); its
    // requests are recorded outside the test's folder, which must stay free of
    // secrets. Returns its port.
    int startManager(QJsonObject config, bool tls = false,
                     const QString& certificate = QStringLiteral("good")) {
        if (!config.contains(QStringLiteral("users")))
            config.insert(QStringLiteral("users"),
                          QJsonArray{QJsonObject{{"username", "svc"},
                                                 {"password", password},
                                                 {"id", "user-svc-1"},
                                                 {"name", "Audit Service"},
                                                 {"emailAddress", "svc@example.invalid"}}});
        const QString dir = records_.filePath(QString::number(managers_.size()));
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral(".json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(config).toJson());
        file.close();
        auto manager = std::make_unique<QProcess>();
        manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{file.fileName(), QStringLiteral("--record"), dir};
        if (tls)
            args << QStringLiteral("--tls") << pki(certificate + QStringLiteral(".pem"))
                 << pki(certificate + QStringLiteral(".key"));
        manager->start(QStringLiteral(ORBEL_TEST_MANAGER), args);
        EXPECT_TRUE(manager->waitForStarted(10000));
        while (!manager->canReadLine())
            if (!manager->waitForReadyRead(10000))
                break;
        const int port = manager->readLine().trimmed().toInt();
        EXPECT_GT(port, 0);
        managers_.push_back(std::move(manager));
        return port;
    }

    // The requests manager n recorded, whole.
    QList<QByteArray> requestsOf(int n) const {
        QList<QByteArray> found;
        const QDir dir(records_.filePath(QString::number(n)));
        for (int i = 0;; ++i) {
            QFile f(dir.filePath(QStringLiteral("request-%1.txt").arg(i)));
            if (!f.open(QIODevice::ReadOnly))
                return found;
            found << f.readAll();
        }
    }

    // A source that signs in with the test's password.
    static QJsonObject managerSource(const QString& label, const QString& url, int port) {
        QJsonObject s = source(label, url, port);
        s.insert(QStringLiteral("password_env"),
                 QStringLiteral("KELDRATH_CLIENT_BIMCLOUD_PASSWORD"));
        return s;
    }

    CollectorOutcome dryRun(const QList<QJsonObject>& sources, const QStringList& more = {}) {
        const QString config = writeConfig(ingestUrl(closedPort()), sources);
        return run(QStringList{config, QStringLiteral("--dry-run"), QStringLiteral("--debug-dir"),
                               path(QStringLiteral("debug"))} +
                   more);
    }

    // The peak resident memory, in KiB, of a collector run (GNU time) against
    // a manager of the given world; 0 when it could not be measured.
    qint64 peakRssKib(const QJsonObject& world) {
        const int port = startManager(world);
        const QString config = writeConfig(ingestUrl(closedPort()),
                                           {managerSource("memory", "http://127.0.0.1", port)});
        const QString measured = path(QStringLiteral("peak-rss.txt"));
        QFile::remove(measured);
        QProcess timed;
        timed.setProcessEnvironment(secretEnvironment());
        timed.start(QStringLiteral("/usr/bin/time"),
                    QStringList{QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"),
                                measured, QStringLiteral(ORBEL_COLLECTOR_BIN)} +
                        collectorArguments({config, QStringLiteral("--dry-run")}));
        if (!timed.waitForFinished(60000) || timed.exitCode() != 0)
            return 0;
        QFile file(measured);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().split('\n').last().toLongLong();
    }

    QTemporaryDir records_;
    std::vector<std::unique_ptr<QProcess>> managers_;
};

// A manager holding a few thousand resources over http and one over https:
// signed in, the user's documented subset, every resource counted by type
// with the newest modification, and the server modules with whether this
// machine reaches them.
TEST_F(ManagerSignIn, AuditsWhatTheManagerHolds) {
    const int module = startHttps(QStringLiteral("good"));
    const int gone = closedPort();
    const QJsonObject world{
        {"resources", QJsonObject{{"project", 2500}, {"resourceGroup", 600}}},
        {"modified_base_ms", 1700000000000.0},
        {"modified_step_ms", 1000},
        {"model_servers",
         QJsonArray{
             QJsonObject{{"name", "Model Server A"},
                         {"connectionUrls",
                          QJsonArray{QStringLiteral("$protocol//$hostname:%1").arg(module)}}},
             QJsonObject{{"name", "Model Server B"},
                         {"connectionUrls",
                          QJsonArray{QStringLiteral("http://127.0.0.1:%1").arg(gone)}}}}}};
    const int plain = startManager(world);
    const int secure = startManager(world, true);

    const CollectorOutcome outcome = dryRun({managerSource("plain", "http://127.0.0.1", plain),
                                             managerSource("secure", "https://localhost", secure)});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QJsonObject audit = auditOfOutput(outcome.out);
    EXPECT_EQ(audit.value("schema_version").toInt(), 2);
    EXPECT_EQ(schemaVerdict(outcome.out, records_.path()), QString());

    for (const QString label : {"plain", "secure"}) {
        SCOPED_TRACE(label.toStdString());
        const QJsonObject record = recordFor(audit, label);
        EXPECT_EQ(record.value("result").toString(), "ok")
            << record.value("detail").toString().toStdString();
        const QJsonObject manager = record.value("manager").toObject();
        EXPECT_EQ(manager.value("transport").toString(), label == "plain" ? "http" : "https");
        EXPECT_TRUE(manager.value("signed_in").toBool());
        EXPECT_EQ(manager.value("user").toObject(), (QJsonObject{{"id", "user-svc-1"},
                                                                 {"username", "svc"},
                                                                 {"name", "Audit Service"},
                                                                 {"active", true},
                                                                 {"directory_service", ""}}));
        const QJsonObject inventory = manager.value("inventory").toObject();
        EXPECT_TRUE(inventory.value("complete").toBool());
        // 3100 generated resources and the two model servers, in pages of 1000.
        EXPECT_EQ(inventory.value("resources").toInt(), 3102);
        EXPECT_EQ(inventory.value("pages").toInt(), 4);
        EXPECT_EQ(inventory.value("by_type").toObject(),
                  (QJsonObject{{"project", 2500}, {"resourceGroup", 600}, {"modelServer", 2}}));
        // The newest is generated resource 3100: base + 3099 s.
        EXPECT_EQ(inventory.value("newest_modified").toString(), "2023-11-14T23:04:59Z");
        const QJsonObject modules = manager.value("modules").toObject();
        EXPECT_EQ(modules.value("found").toInt(), 2);
        EXPECT_FALSE(modules.value("truncated").toBool());
        const QJsonArray checked = modules.value("checked").toArray();
        ASSERT_EQ(checked.size(), 2);
        const QString scheme = label == "plain" ? "http" : "https";
        EXPECT_EQ(checked.at(0).toObject().value("name").toString(), "Model Server A");
        EXPECT_EQ(checked.at(0).toObject().value("address").toString(),
                  QStringLiteral("%1://%2:%3")
                      .arg(scheme, label == "plain" ? "127.0.0.1" : "localhost")
                      .arg(module));
        // The module speaks https only: reached over https, not over http
        // (its TLS server answers no plain HTTP, but the TCP connection is made).
        EXPECT_TRUE(checked.at(0).toObject().contains("reached"));
        EXPECT_FALSE(checked.at(1).toObject().value("reached").toBool(true));
        EXPECT_EQ(checked.at(1).toObject().value("code").toString(), "tcp.refused");
        // Nothing personal of the user's record is kept.
        EXPECT_FALSE(QJsonDocument(record).toJson().contains("svc@example.invalid"));
    }
    EXPECT_TRUE(recordFor(audit, "secure")
                    .value("manager")
                    .toObject()
                    .value("modules")
                    .toObject()
                    .value("checked")
                    .toArray()
                    .at(0)
                    .toObject()
                    .value("reached")
                    .toBool());
    // The password crossed the network unencrypted once: said once, for that source only.
    EXPECT_EQ(linesWith(outcome.out, "[plain] Sign-in: WARNING: over plain http, the password "
                                     "crosses the network unencrypted"),
              1)
        << outcome.out.toStdString();
    EXPECT_EQ(linesWith(outcome.out, "unencrypted"), 1);
    EXPECT_EQ(linesWith(outcome.out, "[secure] Inventory: 3102 resources"), 1);
    EXPECT_TRUE(outcome.out.contains("Audited 2 sources: 2 ok.")) << outcome.out.toStdString();

    // The password canary: only in the body of the password grant to the
    // source's own manager, nowhere in the output, spool or debug folder.
    expectNoSecret(outcome);
    const QByteArray encoded = QUrl::toPercentEncoding(password);
    for (int n : {0, 1}) {
        const QList<QByteArray> requests = requestsOf(n);
        ASSERT_FALSE(requests.isEmpty());
        int holding = 0;
        for (const QByteArray& request : requests) {
            const qsizetype bodyAt = request.indexOf("\r\n\r\n");
            const QByteArray head = request.left(bodyAt);
            EXPECT_FALSE(head.contains(encoded) || head.contains(password.toUtf8()) ||
                         head.contains("SECRET"));
            if (request.mid(bodyAt).contains(encoded)) {
                ++holding;
                EXPECT_TRUE(request.startsWith("POST /management/client/oauth2/token "));
                EXPECT_TRUE(request.contains("grant_type=password"));
            }
        }
        EXPECT_EQ(holding, 1);
    }
}

// What a manager that refuses or misbehaves makes of the source: a finding of
// that source, with the run going on; retries and one renewal of the sign-in
// where the documents call for them.
TEST_F(ManagerSignIn, FindingsOfARefusingOrBrokenManager) {
    struct Case {
        QString label;
        QJsonObject world;
        QStringList more;
        QString result;
        QString code;
        QString detailPart;
        int retries;
        int refreshes;
    };
    const QJsonObject otherPassword{
        {"users", QJsonArray{QJsonObject{{"username", "svc"}, {"password", "another"}}}}};
    auto failing = [](const QString& mode, const QString& path, int count = -1, int after = 0) {
        QJsonObject f{{"mode", mode}, {"after", after}};
        if (!path.isEmpty())
            f.insert("path", path);
        if (count >= 0)
            f.insert("count", count);
        if (mode == QLatin1String("huge"))
            f.insert("bytes", 64 * 1024 * 1024);
        return QJsonObject{{"resources", QJsonObject{{"project", 1500}}},
                           {"failures", QJsonArray{f}}};
    };
    const QString criterion = QStringLiteral("get-resources-by-criterion");
    QJsonObject expiring = failing("unavailable", criterion, 1, 1);
    expiring.insert("access_token_seconds", 1);
    const QList<Case> cases = {
        {"wrong-password", otherPassword, {}, "signin", "signin.refused", "invalid_grant", 0, 0},
        {"not-found", failing("not_found", ""), {}, "api", "api.not_manager", "HTTP 404", 0, 0},
        {"html", failing("html", "oauth2/token"), {}, "api", "api.not_manager", "text/html", 0, 0},
        {"shape", failing("wrong_shape", "get-user"), {}, "api", "api.shape", "get-user", 0, 0},
        {"malformed", failing("malformed", criterion), {}, "api", "api.shape", "", 0, 0},
        {"huge", failing("huge", criterion), {}, "api", "api.too_large", "", 0, 0},
        {"unavailable-twice", failing("unavailable", "oauth2/token", 2), {}, "ok", "", "", 2, 0},
        {"unavailable",
         failing("unavailable", "get-user"),
         {"--retries", "2"},
         "api",
         "api.unavailable",
         "HTTP 503",
         2,
         0},
        // A manager whose pages are smaller than the documented 1000: the
        // count starts again with pages of 500.
        {"small-pages",
         QJsonObject{{"resources", QJsonObject{{"project", 1500}}}, {"max_limit", 500}},
         {},
         "ok",
         "",
         "",
         0,
         0},
        // A manager that stops answering: each call ends at its limit (--timeout 1).
        {"no-answer",
         failing("no_answer", "get-user"),
         {"--retries", "1"},
         "api",
         "api.timeout",
         "no complete answer within 1 s",
         1,
         0},
        // The run's deadline ends a sign-in in flight like any other step.
        {"deadline",
         failing("no_answer", "get-user"),
         {"--timeout", "5", "--deadline", "1.6", "--delivery-timeout", "0.5"},
         "timeout",
         "run.deadline",
         "(during sign-in and manager audit)",
         0,
         0},
        // Page 2 meets 503; its retry comes after the access token expired:
        // 401 invalid_token, renewed once, and the paging goes on.
        {"expired", expiring, {"--retry-delay", "1.3"}, "ok", "", "", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        const int port = startManager(c.world);
        const CollectorOutcome outcome =
            dryRun({managerSource(c.label, "http://127.0.0.1", port)}, c.more);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        const QJsonObject record = recordFor(auditOfOutput(outcome.out), c.label);
        EXPECT_EQ(record.value("result").toString(), c.result) << outcome.out.toStdString();
        EXPECT_EQ(record.value("code").toString(), c.code);
        EXPECT_TRUE(record.value("detail").toString().contains(c.detailPart))
            << record.value("detail").toString().toStdString();
        const QJsonObject manager = record.value("manager").toObject();
        EXPECT_EQ(manager.value("retries").toInt(), c.retries);
        EXPECT_EQ(manager.value("refreshes").toInt(), c.refreshes);
        EXPECT_TRUE(outcome.out.contains(QStringLiteral("[%1] Result: %2").arg(c.label, c.result)));
        expectNoSecret(outcome);
        EXPECT_EQ(schemaVerdict(outcome.out, records_.path()), QString());
        if (c.label == QLatin1String("wrong-password")) {
            EXPECT_FALSE(manager.value("signed_in").toBool(true));
            EXPECT_EQ(manager.value("error").toObject().value("code").toString(), "invalid_grant");
            EXPECT_FALSE(
                manager.value("error").toObject().value("description").toString().isEmpty());
            EXPECT_TRUE(outcome.out.contains("Audited 1 source: 1 signin."))
                << outcome.out.toStdString();
        }
        if (c.label == QLatin1String("small-pages")) {
            EXPECT_EQ(manager.value("inventory").toObject(),
                      (QJsonObject{{"complete", true},
                                   {"resources", 1500},
                                   {"pages", 4},
                                   {"by_type", QJsonObject{{"project", 1500}}},
                                   {"newest_modified", "2023-11-14T22:38:19Z"}}));
        }
        if (c.label == QLatin1String("expired")) {
            EXPECT_EQ(manager.value("inventory").toObject().value("resources").toInt(), 1500);
        }
    }
    // The huge page was refused at its cap: the collector never held it. Its
    // peak memory is that of a run whose page is merely malformed, well below
    // the 64 MiB it was offered (measured the same way in any build, the
    // sanitizers' own memory included).
    const qint64 malformed = peakRssKib(failing("malformed", criterion));
    const qint64 huge = peakRssKib(failing("huge", criterion));
    ASSERT_GT(malformed, 0);
    ASSERT_GT(huge, 0);
    EXPECT_LT(huge, malformed + 32 * 1024) << "peak RSS of the collector runs, KiB";
}

// No password for the source: nothing is sent, and the record says why.
// A redirect of the token endpoint to another host is not followed: the
// password reaches no second host.
TEST_F(ManagerSignIn, SendsThePasswordNowhereElse) {
    const int other = startManager({});
    // The outside check's GET gets 200, the token request 307 to the other host.
    const int redirecting = startServer(
        {QStringLiteral("--statuses"), QStringLiteral("200,307"), QStringLiteral("--location"),
         QStringLiteral("http://localhost:%1/management/client/oauth2/token").arg(other)});
    const int quiet = startManager({});
    QJsonObject noPassword = managerSource("no-password", "http://127.0.0.1", quiet);
    noPassword.insert("password_env", "ORBEL_TEST_NO_PASSWORD");

    const CollectorOutcome outcome =
        dryRun({managerSource("redirect", "http://127.0.0.1", redirecting), noPassword});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QJsonObject audit = auditOfOutput(outcome.out);
    EXPECT_EQ(schemaVerdict(outcome.out, records_.path()), QString());
    const QJsonObject redirected = recordFor(audit, "redirect");
    EXPECT_EQ(redirected.value("result").toString(), "api");
    EXPECT_EQ(redirected.value("code").toString(), "api.redirect");
    EXPECT_TRUE(redirected.value("detail").toString().contains("not followed"));
    EXPECT_TRUE(requestsOf(0).isEmpty()) << "the second host was asked";

    const QJsonObject quietRecord = recordFor(audit, "no-password");
    EXPECT_EQ(quietRecord.value("result").toString(), "ok");
    EXPECT_EQ(quietRecord.value("manager").toObject(),
              (QJsonObject{{"transport", "http"},
                           {"signed_in", false},
                           {"not_signed_in", "no_password"},
                           {"ms", quietRecord.value("manager").toObject().value("ms")}}));
    for (const QByteArray& request : requestsOf(1))
        EXPECT_FALSE(request.contains("/management/client/")) << request.toStdString();
    expectNoSecret(outcome);
}

// BIMcloud SaaS tenants: the tenant acme.bimcloud.com is the fake manager on
// loopback (the test build's connect-to map; its certificate names the
// tenant), the browser is the browser stand-in, and the authorisation is kept
// with the build's keychain stand-in.
class SaasRun : public ManagerSignIn {
  protected:
    static constexpr const char* kTenant = "https://acme.bimcloud.com";

    // Starts the tenant's manager; the browser signs in with password.
    void startTenant(QJsonObject world, const QString& browserPassword = {}) {
        tenantPort_ = startManager(std::move(world), true, QStringLiteral("tenant"));
        QFile browser(records_.filePath(QStringLiteral("browser.json")));
        ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
        browser.write(
            QJsonDocument(
                QJsonObject{{"username", "svc"},
                            {"password", browserPassword.isEmpty() ? password : browserPassword},
                            {"ca", pki(QStringLiteral("ca.pem"))},
                            {"connect_to", QStringLiteral("127.0.0.1:%1").arg(tenantPort_)},
                            {"log", browserLog()}})
                .toJson());
    }

    QString browserLog() const { return records_.filePath(QStringLiteral("browser.log")); }
    int browserSignIns() const {
        QFile log(browserLog());
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("POST ")) : 0;
    }

    QProcessEnvironment saasEnvironment() const {
        QProcessEnvironment env = secretEnvironment();
        env.insert(QStringLiteral("ORBEL_ZEVRA_TEST_CONNECT_TO"),
                   QStringLiteral("acme.bimcloud.com:443=127.0.0.1:%1").arg(tenantPort_));
        env.insert(QStringLiteral("ORBEL_ZEVRA_TEST_BROWSER_OPENER"),
                   QStringLiteral(ORBEL_TEST_BROWSER));
        env.insert(QStringLiteral("ORBEL_TEST_BROWSER_CONFIG"),
                   records_.filePath(QStringLiteral("browser.json")));
        return env;
    }

    // A dry run of the tenant and a local source; with a head as Run now
    // starts it, without as a scheduled run does.
    CollectorOutcome saasRun(bool withHead, int localPort, const QStringList& more = {}) {
        const QString config = writeConfig(
            ingestUrl(closedPort()), {source("acme", QString::fromLatin1(kTenant), QJsonValue::Null,
                                             QStringLiteral("bimcloud_saas")),
                                      managerSource("local", "http://127.0.0.1", localPort)});
        QStringList args{config, QStringLiteral("--dry-run"), QStringLiteral("--debug-dir"),
                         path(QStringLiteral("debug"))};
        if (withHead)
            args << QStringLiteral("--with-head");
        return run(args + more, saasEnvironment());
    }

    // Every access and refresh token the tenant's manager was shown.
    QList<QByteArray> tokensSeen() const {
        QList<QByteArray> tokens;
        static const QRegularExpression shown(
            QStringLiteral("(?:refresh_token=|Bearer )([A-Za-z0-9._~+/=-]{8,})"));
        for (const QByteArray& request : requestsOf(0)) {
            auto it = shown.globalMatch(QString::fromLatin1(request));
            while (it.hasNext())
                tokens << it.next().captured(1).toLatin1();
        }
        return tokens;
    }

    // No token of the tenant in the outputs, the audits or the debug folder.
    void expectNoTenantToken(const QList<CollectorOutcome>& outcomes) const {
        QByteArray everything;
        for (const CollectorOutcome& o : outcomes)
            everything += o.out.toUtf8() + o.err.toUtf8();
        QDirIterator files(path(QStringLiteral("debug")), QDir::Files);
        while (files.hasNext()) {
            QFile f(files.next());
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            everything += f.readAll();
        }
        const QList<QByteArray> tokens = tokensSeen();
        EXPECT_FALSE(tokens.isEmpty());
        for (const QByteArray& t : tokens)
            EXPECT_FALSE(everything.contains(t)) << "a tenant token was written out";
    }

    int tenantPort_ = 0;
};

TEST_F(SaasRun, SignsInOnceInTheBrowserAndLaterRunsUseTheKeptAuthorisation) {
    startTenant(QJsonObject{{"resources", QJsonObject{{"project", 30}, {"library", 5}}}});
    const int local = startManager(QJsonObject{{"resources", QJsonObject{{"project", 2}}}});

    const CollectorOutcome runNow = saasRun(true, local);
    ASSERT_EQ(runNow.exitCode, 0) << runNow.err.toStdString();
    EXPECT_EQ(schemaVerdict(runNow.out, records_.path()), QString());
    QJsonObject record = recordFor(auditOfOutput(runNow.out), "acme");
    EXPECT_EQ(record.value("result").toString(), "ok")
        << record.value("detail").toString().toStdString() << runNow.out.toStdString();
    QJsonObject manager = record.value("manager").toObject();
    EXPECT_EQ(manager.value("signin_method").toString(), "browser");
    EXPECT_EQ(manager.value("inventory")["by_type"].toObject(),
              (QJsonObject{{"project", 30}, {"library", 5}}));
    EXPECT_EQ(linesWith(runNow.out, QStringLiteral("[acme] Sign-in: opened the browser")), 1);
    EXPECT_EQ(browserSignIns(), 1);
    EXPECT_EQ(
        linesWith(runNow.out, QStringLiteral("[acme] Sign-in: the authorisation is kept in ")), 1)
        << runNow.out.toStdString();

    // The debug folder: the API exchanges by path, status, time and shape.
    QFile debug(path(QStringLiteral("debug/acme-discovery.txt")));
    ASSERT_TRUE(debug.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(debug.readAll());
    for (const QString& line :
         {QStringLiteral("> GET /management/client/oauth2/get-authorization-code-by-state\n"),
          QStringLiteral("> POST /management/client/oauth2/token\n"),
          QStringLiteral("> POST /management/client/get-resources-by-criterion\n")})
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral("< 200 in \\d+ ms; \\{access_token, access_token_exp, .*refresh_token"))))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains(QRegularExpression(QStringLiteral("< 200 in \\d+ ms; \\[35\\] of \\{"))))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('?'))) << "no query is written";

    // A scheduled run: no head, the kept authorisation, no browser.
    const CollectorOutcome scheduled = saasRun(false, local);
    ASSERT_EQ(scheduled.exitCode, 0) << scheduled.err.toStdString();
    record = recordFor(auditOfOutput(scheduled.out), "acme");
    EXPECT_EQ(record.value("result").toString(), "ok")
        << record.value("detail").toString().toStdString();
    EXPECT_EQ(record.value("manager")["signin_method"].toString(), "kept_authorisation");
    EXPECT_EQ(browserSignIns(), 1) << "no browser in a run without a head";
    EXPECT_TRUE(scheduled.out.contains("this run opens no browser"));
    EXPECT_EQ(recordFor(auditOfOutput(scheduled.out), "local").value("result").toString(), "ok");

    expectNoTenantToken({runNow, scheduled});
    expectNoSecret(runNow);
    expectNoSecret(scheduled);
}

// The tenant stops accepting the kept authorisation: a run without a head
// records signin_needed, says what to do, forgets it, and audits the rest.
TEST_F(SaasRun, AnExpiredAuthorisationIsForgottenAndTheRunSaysWhatToDo) {
    startTenant(QJsonObject{{"refresh_token_seconds", 1}});
    const int local = startManager(QJsonObject{});
    ASSERT_EQ(saasRun(true, local).exitCode, 0);
    QThread::msleep(1500);

    for (const char* kept : {"no longer accepted", "no authorisation is kept"}) {
        SCOPED_TRACE(kept);
        const CollectorOutcome scheduled = saasRun(false, local);
        ASSERT_EQ(scheduled.exitCode, 0) << scheduled.err.toStdString();
        EXPECT_EQ(schemaVerdict(scheduled.out, records_.path()), QString());
        const QJsonObject audit = auditOfOutput(scheduled.out);
        const QJsonObject record = recordFor(audit, "acme");
        EXPECT_EQ(record.value("result").toString(), "signin_needed");
        EXPECT_EQ(record.value("code").toString(), "signin.needed");
        EXPECT_EQ(record.value("manager")["not_signed_in"].toString(), "no_authorisation");
        EXPECT_TRUE(record.value("detail").toString().contains(QLatin1String(kept)))
            << record.value("detail").toString().toStdString();
        EXPECT_EQ(linesWith(scheduled.out,
                            QStringLiteral("[acme] Sign-in: to sign in, use Run now in ORBEL "
                                           "ZEVRA once (a browser opens for the sign-in)")),
                  1)
            << scheduled.out.toStdString();
        EXPECT_EQ(recordFor(audit, "local").value("result").toString(), "ok");
        EXPECT_TRUE(scheduled.out.contains("Summary: 2 sources (1 ok, 1 signin_needed)"))
            << scheduled.out.toStdString();
    }
    EXPECT_EQ(browserSignIns(), 1);
}

// Nobody signs in in the browser (a wrong password there): the run waits its
// limit, then records the failed sign-in.
TEST_F(SaasRun, ASignInNobodyCompletesEndsAfterTheWait) {
    startTenant(QJsonObject{}, QStringLiteral("not-the-password"));
    const int local = startManager(QJsonObject{});
    const CollectorOutcome outcome =
        saasRun(true, local, {QStringLiteral("--signin-wait"), QStringLiteral("3")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QJsonObject record = recordFor(auditOfOutput(outcome.out), "acme");
    EXPECT_EQ(record.value("result").toString(), "signin");
    EXPECT_EQ(record.value("code").toString(), "signin.failed");
    EXPECT_TRUE(record.value("detail").toString().contains("nobody signed in in the browser"))
        << record.value("detail").toString().toStdString();
    EXPECT_FALSE(outcome.out.contains("not-the-password"));
}
