// The SaaS sign-in's pieces together, before a run uses them: the state
// machine's steps sent to the fake manager on loopback, the browser stand-in
// started through the browser opener, the refresh token kept with the build's
// keychain tool in a file keychain; then a sign-in as a scheduled run makes
// it, with the kept authorisation and no browser.
#include "collector/AuthorizationStore.h"
#include "collector/BrowserOpener.h"
#include "collector/SaasSignIn.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

const QByteArray kPassword = "canary-browser-Pa55";

class SaasSignInFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile config(path("manager.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(
            QJsonDocument(
                QJsonObject{{QStringLiteral("users"),
                             QJsonArray{QJsonObject{
                                 {QStringLiteral("username"), QStringLiteral("svc")},
                                 {QStringLiteral("password"), QString::fromLatin1(kPassword)}}}}})
                .toJson());
        config.close();
        ASSERT_TRUE(QDir().mkpath(path("record")));
        manager_ = std::make_unique<QProcess>();
        manager_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager_->start(QStringLiteral(ORBEL_TEST_MANAGER),
                        {config.fileName(), QStringLiteral("--record"), path("record")});
        ASSERT_TRUE(manager_->waitForStarted(10000));
        while (!manager_->canReadLine())
            ASSERT_TRUE(manager_->waitForReadyRead(10000));
        tenant_ =
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(manager_->readLine().trimmed().toInt()));

        QFile browser(path("browser.json"));
        ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
        browser.write(
            QJsonDocument(QJsonObject{{QStringLiteral("username"), QStringLiteral("svc")},
                                      {QStringLiteral("password"), QString::fromLatin1(kPassword)},
                                      {QStringLiteral("log"), path("browser.log")}})
                .toJson());
    }

    void TearDown() override {
        if (manager_) {
            manager_->kill();
            manager_->waitForFinished(5000);
        }
    }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    AuthorizationStore store() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"), path("login.keychain"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        return AuthorizationStore(QStringLiteral(ORBEL_SECURITY_TOOL), std::nullopt, env);
    }

    SaasSignIn::Answer send(const SaasSignIn::Step& step) {
        QThread::msleep(static_cast<unsigned long>(step.delayMs));
        QNetworkRequest request(step.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(5000);
        if (!step.contentType.isEmpty())
            request.setRawHeader("Content-Type", step.contentType);
        QNetworkReply* reply = network_.sendCustomRequest(request, step.method, step.body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        SaasSignIn::Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        if (answer.status == 0)
            answer.failure = reply->errorString();
        reply->deleteLater();
        return answer;
    }

    // Drives one sign-in to its end as a run will.
    void signIn(SaasSignIn& machine) {
        QProcessEnvironment openerEnv;
        openerEnv.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        openerEnv.insert(QStringLiteral("ORBEL_TEST_BROWSER_CONFIG"), path("browser.json"));
        const BrowserOpener opener(QStringLiteral(ORBEL_TEST_BROWSER), openerEnv);
        SaasSignIn::Step step = machine.start();
        while (step.kind != SaasSignIn::Step::Kind::Finished) {
            if (step.kind == SaasSignIn::Step::Kind::OpenBrowser) {
                QString error;
                const bool opened = opener.open(step.url, &error);
                step = machine.browserOpened(opened, error);
            } else {
                step = machine.answered(send(step));
            }
        }
    }

    QByteArray browserLog() const {
        QFile log(path("browser.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> manager_;
    QNetworkAccessManager network_;
    QUrl tenant_;
};

TEST_F(SaasSignInFlowTest, RunNowSignsInInTheBrowserAndLaterRunsUseTheKeptAuthorisation) {
    const SaasSignInTiming quick{100, 20000};
    QElapsedTimer clock;
    clock.start();
    const auto now = [&clock] { return clock.elapsed(); };
    ASSERT_EQ(store().read(tenant_).status, AuthorizationStore::Outcome::Status::NotFound);

    // Run now: nothing kept, a person at the machine.
    SaasSignIn runNow(tenant_, true, std::nullopt, nullptr, now, quick);
    signIn(runNow);
    ASSERT_TRUE(runNow.succeeded()) << runNow.finding().description.toStdString();
    EXPECT_TRUE(runNow.askedForBrowser());
    const QByteArray firstRefresh = runNow.token().refreshToken;
    ASSERT_EQ(store().keep(tenant_, firstRefresh).status, AuthorizationStore::Outcome::Status::Ok);

    // A scheduled run: no head, the kept authorisation, no browser.
    const AuthorizationStore::Outcome kept = store().read(tenant_);
    ASSERT_EQ(kept.status, AuthorizationStore::Outcome::Status::Ok);
    SaasSignIn scheduled(tenant_, false, kept.token, nullptr, now, quick);
    signIn(scheduled);
    ASSERT_TRUE(scheduled.succeeded()) << scheduled.finding().description.toStdString();
    EXPECT_FALSE(scheduled.askedForBrowser());
    EXPECT_NE(scheduled.token().refreshToken, firstRefresh);
    ASSERT_EQ(store().keep(tenant_, scheduled.token().refreshToken).status,
              AuthorizationStore::Outcome::Status::Ok);

    // The manager retired the used refresh token: a run that still had it
    // records signin_needed and forgets it, and opens nothing.
    SaasSignIn stale(tenant_, false, firstRefresh, nullptr, now, quick);
    signIn(stale);
    ASSERT_FALSE(stale.succeeded());
    EXPECT_EQ(stale.finding().kind, QStringLiteral("signin_needed"));
    EXPECT_TRUE(stale.forgetKept());
    EXPECT_FALSE(stale.askedForBrowser());

    // One browser sign-in in all: the page, the form, the manager's own page
    // (the last one may come after the code was taken).
    EXPECT_TRUE(QTest::qWaitFor([&] { return browserLog().count('\n') >= 3; }, 10000));
    EXPECT_EQ(browserLog(), QByteArray("GET /management/client/oauth2/authorize 200\n"
                                       "POST /management/client/oauth2/authorize 302\n"
                                       "GET / 200\n"));
    // Refresh tokens travelled only in token requests' bodies.
    QDirIterator records(path("record"), QDir::Files);
    int holding = 0;
    while (records.hasNext()) {
        QFile record(records.next());
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        const QByteArray raw = record.readAll();
        const qsizetype at = raw.indexOf(firstRefresh);
        if (at < 0)
            continue;
        ++holding;
        EXPECT_TRUE(raw.startsWith("POST /management/client/oauth2/token HTTP/1.1\r\n"));
        EXPECT_GT(at, raw.indexOf("\r\n\r\n"));
    }
    EXPECT_EQ(holding, 2);
}

} // namespace
