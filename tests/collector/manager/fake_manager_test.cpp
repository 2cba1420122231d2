// The fake BIMcloud manager (orbel-zevra-test-manager) honours what the
// collector's tests lean on: paging, the token grants and their errors, the
// PKCE check, expiry and refresh, the failure modes, the browser stand-in and
// the record of every request. Real process, real HTTP on loopback.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Every endpoint path is appended to this prefix, so it ends in a slash and the relative names
// such as "oauth2/token" follow it directly.
const QString kApi = QStringLiteral("/management/client/");
// The same text is the configured password of both users and the text recordsHolding searches the
// recorded requests for, so it has to appear nowhere else in the traffic.
const QString kPassword = QStringLiteral("canary-Pa55-word");
// Sent as "client_id" in form bodies and query strings and as "client-id" in JSON bodies; the
// password-grant cases show that both spellings are accepted.
const QString kClient = QStringLiteral("orbel-zevra-test");

// The parts of a reply the tests check; status stays 0 when no HTTP status arrived, as with the
// transfer timeout in call.
struct Answer {
    int status = 0;
    QByteArray contentType, location, body;
    // Parses the body and returns it as an array if it is one, otherwise as an object; a body that
    // is not JSON comes back as an empty object, so size checks on it read 0.
    QJsonValue json() const {
        return QJsonDocument::fromJson(body).isArray()
                   ? QJsonValue(QJsonDocument::fromJson(body).array())
                   : QJsonValue(QJsonDocument::fromJson(body).object());
    }
    // An array body or a body that is not JSON yields an empty object here, so value() lookups on
    // it return undefined values.
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
};

// Two users: "svc", active and with an e-mail address, and "gone", which has "active" set to false
// and must be refused by the password grant even with the right password. Tests add their own keys
// to this object.
QJsonObject oneUser() {
    return QJsonObject{{QStringLiteral("users"),
                        QJsonArray{QJsonObject{{QStringLiteral("username"), QStringLiteral("svc")},
                                               {QStringLiteral("password"), kPassword},
                                               {QStringLiteral("emailAddress"),
                                                QStringLiteral("svc@example.test")}},
                                   QJsonObject{{QStringLiteral("username"), QStringLiteral("gone")},
                                               {QStringLiteral("password"), kPassword},
                                               {QStringLiteral("active"), false}}}}};
}

// Builds the S256 code challenge: the SHA-256 of the verifier's UTF-8 bytes in base64url without
// "=" padding. The 32-byte digest always encodes to 43 characters.
QString s256(const QString& verifier) {
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Each test runs the manager as a separate process that answers over loopback; dir_ holds its
// configuration, its request records and any files the test adds.
class FakeManagerTest : public ::testing::Test {
  protected:
    // manager_ is null when start was never reached. The failure-mode test also calls this between
    // cases, so the next start finds no running process.
    void TearDown() override {
        // kill() rather than terminate(): the process gets no chance to shut down, and
        // waitForFinished only bounds how long teardown blocks.
        if (manager_) {
            manager_->kill();
            manager_->waitForFinished(5000);
        }
    }

    // Starts the manager with this configuration; returns false if it does not come up.
    bool start(const QJsonObject& config, const QStringList& more = {}) {
        // The configuration is written to the same file on every start, so a later start in the
        // same test replaces the earlier configuration.
        QFile file(dir_.filePath(QStringLiteral("manager.json")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QJsonDocument(config).toJson());
        file.close();
        // The record directory must exist before launch because its path goes to the manager with
        // --record.
        QDir().mkpath(recordDir());
        manager_ = std::make_unique<QProcess>();
        // stderr is passed through to the test's output while stdout stays readable here for the
        // port line.
        manager_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Arguments are the configuration file, "--record" with its directory, then any extra
        // ones, such as "--tls" with a certificate and key.
        manager_->start(QStringLiteral(ORBEL_TEST_MANAGER),
                        QStringList{file.fileName(), QStringLiteral("--record"), recordDir()} +
                            more);
        if (!manager_->waitForStarted(10000))
            return false;
        // Waits until one complete line is on stdout. Each wait is capped at 10 s, and a timeout
        // means the manager failed to come up.
        while (!manager_->canReadLine())
            if (!manager_->waitForReadyRead(10000))
                return false;
        // The first stdout line is the listening port. Text that is not a number converts to 0 and
        // fails the check below.
        port_ = manager_->readLine().trimmed().toInt();
        return port_ > 0;
    }

    QString recordDir() const { return dir_.filePath(QStringLiteral("record")); }
    QString base() const { return (scheme_ + QStringLiteral("://127.0.0.1:%1")).arg(port_); }

    // Sends one request and blocks in a local event loop until it ends, whether it succeeds, fails
    // or times out.
    Answer call(const QByteArray& method, const QString& target, const QByteArray& body = {},
                const QByteArray& contentType = "application/json", const QString& bearer = {}) {
        QNetworkRequest request(QUrl(base() + target));
        // Redirects are not followed, so a 302 from the sign-in form reaches the test with its
        // Location header intact.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // Every POST gets a Content-Type, even with an empty body; the token endpoint decides
        // between form and JSON parsing by it.
        if (!body.isEmpty() || method == "POST")
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // An empty bearer sends no Authorization header at all, which is how the tests check the
        // missing-token refusal.
        if (!bearer.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + bearer.toLatin1());
        request.setTransferTimeout(5000); // a call the fake never answers ends as status 0
        // tls_ carries the test authority's CA list and applies only after the TLS test switches
        // scheme_.
        if (scheme_ == QLatin1String("https"))
            request.setSslConfiguration(tls_);
        // sendCustomRequest takes the verb as given, so GET and POST share this single path.
        QNetworkReply* reply = network_.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Answer a;
        // Without an HTTP status (timeout, refused connection, TLS failure) the attribute is
        // invalid and converts to 0.
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.contentType = reply->rawHeader("Content-Type");
        a.location = reply->rawHeader("Location");
        a.body = reply->readAll();
        // The reply is only scheduled for deletion; network_ still owns it until that happens.
        reply->deleteLater();
        return a;
    }

    // The password grant as a form body, the encoding a browser-style OAuth client uses.
    Answer passwordGrant(const QString& user, const QString& password) {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("password"));
        form.addQueryItem(QStringLiteral("username"), user);
        form.addQueryItem(QStringLiteral("password"), password);
        form.addQueryItem(QStringLiteral("client_id"), kClient);
        // FullyEncoded percent-encodes the values, so a password with "+" or "&" reaches the
        // server intact.
        return call("POST", kApi + QStringLiteral("oauth2/token"),
                    form.toString(QUrl::FullyEncoded).toUtf8(),
                    "application/x-www-form-urlencoded");
    }

    // Sends the fields as compact JSON under the default application/json type; the tests use it
    // for the JSON variants of every grant.
    Answer tokenGrant(const QJsonObject& fields) {
        return call("POST", kApi + QStringLiteral("oauth2/token"),
                    QJsonDocument(fields).toJson(QJsonDocument::Compact));
    }

    // Posts a criterion as JSON with the bearer token; query carries skip, limit or sort-by and is
    // appended after "?" only when non-empty.
    Answer criterion(const QJsonObject& c, const QString& access, const QString& query = {}) {
        return call("POST",
                    kApi + QStringLiteral("get-resources-by-criterion") +
                        (query.isEmpty() ? QString() : QStringLiteral("?") + query),
                    QJsonDocument(c).toJson(QJsonDocument::Compact), "application/json", access);
    }

    // The user id is appended without encoding, so the ids handed out by the manager are used as
    // they arrive.
    Answer getUser(const QString& userId, const QString& access) {
        return call("GET", kApi + QStringLiteral("get-user?user-id=") + userId, {}, {}, access);
    }

    // The recorded requests that hold `text`, by file name.
    QStringList recordsHolding(const QString& text) const {
        // Searches each recorded request file as raw bytes for the UTF-8 form of text and returns
        // the paths of those that contain it; files that fail to open are skipped.
        QStringList found;
        QDirIterator it(recordDir(), QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
                found << f.fileName();
        }
        return found;
    }

    // Removed with the fixture, so the records and configuration of one test never reach another.
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> manager_;
    QNetworkAccessManager network_;
    int port_ = 0;
    QString scheme_ = QStringLiteral("http");
    QSslConfiguration tls_;
};

// The criterion for every listing in which a test expects the whole set, such as the 2,501 records
// of the paging test.
const QJsonObject kAll{{QStringLiteral("$ne"), QJsonObject{{QStringLiteral("id"), QString()}}}};

TEST_F(FakeManagerTest, PagesThroughEveryResourceWithSkipLimitAndTheDefaultPageOf1000) {
    QJsonObject config = oneUser();
    // 2,300 projects and 200 resource groups make 2,500 generated resources; with the one model
    // server the whole set is 2,501.
    config.insert(QStringLiteral("resources"), QJsonObject{{QStringLiteral("project"), 2300},
                                                           {QStringLiteral("resourceGroup"), 200}});
    config.insert(QStringLiteral("model_servers"),
                  QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("ms1")}}});
    // Together with the step below this fixes the modification times that the $gte query and the
    // "newest" check rely on.
    config.insert(QStringLiteral("modified_base_ms"), 1700000000000.0);
    config.insert(QStringLiteral("modified_step_ms"), 10.0);
    ASSERT_TRUE(start(config));
    // An empty access token means the grant failed, and every later call would be refused with
    // 401.
    const QString access = passwordGrant(QStringLiteral("svc"), kPassword)
                               .object()
                               .value(QStringLiteral("access_token"))
                               .toString();
    ASSERT_FALSE(access.isEmpty());

    // 2,500 generated resources and the model server they point to.
    const struct {
        // Each row is a query string and the number of items it must return. Without "limit" the
        // page holds 1,000, so "skip=2000" leaves 2,501 − 2,000 = 501, "skip=2500&limit=10" leaves
        // the single last record, and "limit=0" returns nothing rather than the default page.
        const char* query;
        qsizetype items;
    } pages[] = {{"", 1000},
                 {"skip=1000", 1000},
                 {"skip=2000", 501},
                 {"skip=2400&limit=50", 50},
                 {"skip=2500&limit=10", 1},
                 {"skip=3000", 0},
                 {"limit=0", 0}};
    for (const auto& page : pages) {
        const Answer a = criterion(kAll, access, QString::fromLatin1(page.query));
        EXPECT_EQ(a.status, 200) << page.query;
        EXPECT_EQ(a.json().toArray().size(), page.items) << page.query;
    }

    // Paging as a client does, sorted by name: every resource once, the
    // counts by type and the newest modification time as configured.
    QSet<QString> ids;
    // Counts per type, so the totals show that neither generated type nor the model server was
    // lost or duplicated across pages.
    QHash<QString, int> byType;
    double newest = 0;
    // With pages of 700 the skips are 0, 700, 1,400 and 2,100, giving 700, 700, 700 and 401 items;
    // the short last page ends the loop.
    for (int skip = 0;; skip += 700) {
        const QJsonArray items =
            criterion(kAll, access, QStringLiteral("sort-by=name&limit=700&skip=%1").arg(skip))
                .json()
                .toArray();
        for (const QJsonValue& v : items) {
            const QJsonObject r = v.toObject();
            ids.insert(r.value(QStringLiteral("id")).toString());
            ++byType[r.value(QStringLiteral("type")).toString()];
            newest = qMax(newest, r.value(QStringLiteral("$modifiedDate")).toDouble());
            // Every record that is not the model server must name the one configured server,
            // "ms1".
            if (r.value(QStringLiteral("type")) != QLatin1String("modelServer")) {
                EXPECT_EQ(r.value(QStringLiteral("$modelServerName")), QLatin1String("ms1"));
            }
        }
        if (items.size() < 700)
            break;
    }
    // 2,501 distinct ids across the sorted pages means no record repeated or was dropped at a page
    // boundary.
    EXPECT_EQ(ids.size(), 2501);
    EXPECT_EQ(byType.value(QStringLiteral("project")), 2300);
    EXPECT_EQ(byType.value(QStringLiteral("resourceGroup")), 200);
    EXPECT_EQ(byType.value(QStringLiteral("modelServer")), 1);
    // The latest of the 2,500 generated modification times is 2,499 steps of 10 ms past the base:
    // 1,700,000,024,990.
    EXPECT_EQ(newest, 1700000000000.0 + 2499 * 10);

    // The documented operators narrow the set; an unknown one is a PortalServerError.
    const QJsonObject projectsLate{
        {QStringLiteral("$and"),
         QJsonArray{
             QJsonObject{{QStringLiteral("$eq"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("project")}}}},
             QJsonObject{{QStringLiteral("$gte"), QJsonObject{{QStringLiteral("$modifiedDate"),
                                                               1700000000000.0 + 2000 * 10}}}}}}};
    // Both conditions must hold; the expected 300 counts the projects whose modification time is
    // at least 2,000 steps past the base.
    EXPECT_EQ(criterion(projectsLate, access).json().toArray().size(), 300);
    const QJsonObject like{
        {QStringLiteral("$like"),
         QJsonObject{{QStringLiteral("$path"), QStringLiteral("project root/%")}}}};
    // "limit=5000" is needed because all 2,500 generated resources match the path pattern, more
    // than the default page of 1,000; the model server is not among them.
    EXPECT_EQ(criterion(like, access, QStringLiteral("limit=5000")).json().toArray().size(), 2500);
    // An operator the manager does not know answers 430 with error-code 7 instead of an empty
    // list.
    const Answer bad = criterion(QJsonObject{{QStringLiteral("$regex"), QJsonObject{}}}, access);
    EXPECT_EQ(bad.status, 430);
    EXPECT_EQ(bad.object().value(QStringLiteral("error-code")).toInt(), 7);

    const Answer one = call("GET",
                            kApi + QStringLiteral("get-resource?resource-id=") +
                                QStringLiteral("00000000-0000-4000-b000-000000000001"),
                            {}, {}, access);
    // The id asked for is expected to be the model server's record, so get-resource also serves
    // the server records.
    EXPECT_EQ(one.object().value(QStringLiteral("type")), QLatin1String("modelServer"));
    const Answer none =
        call("GET", kApi + QStringLiteral("get-resource?resource-id=nothing"), {}, {}, access);
    // An unknown resource id is refused with 430 and error-code 6, not with 404.
    EXPECT_EQ(none.status, 430);
    EXPECT_EQ(none.object().value(QStringLiteral("error-code")).toInt(), 6);
}

TEST_F(FakeManagerTest, PasswordGrantIssuesTokensOrAnOauthError) {
    ASSERT_TRUE(start(oneUser()));
    // The initialiser makes every call in order before the checks run, so the refused grants come
    // after the two tokens were issued.
    const struct {
        const char* name;
        Answer answer;
        int status;
        const char* error;
    } cases[] = {
        {"form body", passwordGrant(QStringLiteral("svc"), kPassword), 200, ""},
        {"JSON body with client-id",
         tokenGrant({{QStringLiteral("grant_type"), QStringLiteral("password")},
                     {QStringLiteral("username"), QStringLiteral("svc")},
                     {QStringLiteral("password"), kPassword},
                     {QStringLiteral("client-id"), kClient}}),
         200, ""},
        {"wrong password", passwordGrant(QStringLiteral("svc"), QStringLiteral("wrong")), 400,
         "invalid_grant"},
        {"unknown user", passwordGrant(QStringLiteral("nobody"), kPassword), 400, "invalid_grant"},
        {"inactive user", passwordGrant(QStringLiteral("gone"), kPassword), 400, "invalid_grant"},
        {"no grant type", tokenGrant({{QStringLiteral("client-id"), kClient}}), 400,
         "invalid_request"},
        {"no client id",
         tokenGrant({{QStringLiteral("grant_type"), QStringLiteral("password")},
                     {QStringLiteral("username"), QStringLiteral("svc")},
                     {QStringLiteral("password"), kPassword}}),
         400, "invalid_request"},
        {"other grant",
         tokenGrant({{QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
                     {QStringLiteral("client-id"), kClient}}),
         400, "unsupported_grant_type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.name;
        const QJsonObject o = c.answer.object();
        // Each refusal must carry both an OAuth "error" code and a non-empty "error_description".
        if (c.status != 200) {
            EXPECT_EQ(o.value(QStringLiteral("error")).toString(), QLatin1String(c.error))
                << c.name;
            EXPECT_FALSE(o.value(QStringLiteral("error_description")).toString().isEmpty())
                << c.name;
            continue;
        }
        EXPECT_EQ(o.value(QStringLiteral("token_type")), QLatin1String("Bearer")) << c.name;
        EXPECT_FALSE(o.value(QStringLiteral("refresh_token")).toString().isEmpty()) << c.name;
        const double exp = o.value(QStringLiteral("access_token_exp")).toDouble();
        // access_token_exp is in seconds since the epoch; the default lifetime of 3,600 s is
        // allowed 5 s of slack.
        EXPECT_NEAR(exp, double(QDateTime::currentSecsSinceEpoch() + 3600), 5) << c.name;
        // The user id of the token names the service user's record, without its password.
        const QJsonObject user = getUser(o.value(QStringLiteral("user_id")).toString(),
                                         o.value(QStringLiteral("access_token")).toString())
                                     .object();
        // The returned user_id with its own access token must find the "svc" record, and get-user
        // must leave the password out of it.
        EXPECT_EQ(user.value(QStringLiteral("username")), QLatin1String("svc")) << c.name;
        EXPECT_EQ(user.value(QStringLiteral("emailAddress")), QLatin1String("svc@example.test"));
        EXPECT_FALSE(user.contains(QStringLiteral("password"))) << c.name;
    }
    // Data calls without a valid access token.
    for (const QString& token : {QString(), QStringLiteral("made-up")}) {
        // A missing token and an unknown one are both refused with 401 "invalid_token", while a
        // bad grant gets 400.
        const Answer a = getUser(QStringLiteral("x"), token);
        EXPECT_EQ(a.status, 401);
        EXPECT_EQ(a.object().value(QStringLiteral("error")), QLatin1String("invalid_token"));
    }
}

TEST_F(FakeManagerTest, AuthorizationCodeNeedsTheVerifierOfTheChallenge) {
    ASSERT_TRUE(start(oneUser()));
    // 20 "v" characters plus a 23-character tail make exactly 43, the shortest verifier PKCE
    // allows, which the assertion below guards.
    const QString verifier =
        QStringLiteral("v").repeated(20) + QStringLiteral("-verifier-of-43-chars-x");
    ASSERT_GE(verifier.size(), 43);

    // One sign-in through the form: pending until it is sent, then a code.
    auto signIn = [&](const QString& state, const QString& extra = {}) {
        // One sign-in through the form: the page must show a password field, the state stays
        // "pending" before and after a wrong password, and the right password answers 302 with the
        // state turning "succeeded" with a code. Returns the Location and the code; extra is
        // appended to the authorize query.
        const QString query = QStringLiteral("client_id=%1&state=%2&code_challenge_method=S256&"
                                             "code_challenge=%3")
                                  .arg(kClient, state, s256(verifier)) +
                              extra;
        const Answer page = call("GET", kApi + QStringLiteral("oauth2/authorize?") + query);
        EXPECT_EQ(page.status, 200);
        EXPECT_TRUE(page.contentType.startsWith("text/html"));
        EXPECT_TRUE(page.body.contains("name=\"password\""));
        const QString poll =
            kApi + QStringLiteral("oauth2/get-authorization-code-by-state?state=") + state;
        EXPECT_EQ(call("GET", poll).object().value(QStringLiteral("status")),
                  QLatin1String("pending"));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("state"), state);
        form.addQueryItem(QStringLiteral("username"), QStringLiteral("svc"));
        form.addQueryItem(QStringLiteral("password"), QStringLiteral("wrong"));
        // The answer to the wrong password is not checked; only the poll afterwards, which must
        // still be pending.
        call("POST", kApi + QStringLiteral("oauth2/authorize"),
             form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
        EXPECT_EQ(call("GET", poll).object().value(QStringLiteral("status")),
                  QLatin1String("pending"));
        // Swaps only the password, so the same state is submitted a second time.
        form.removeAllQueryItems(QStringLiteral("password"));
        form.addQueryItem(QStringLiteral("password"), kPassword);
        const Answer sent =
            call("POST", kApi + QStringLiteral("oauth2/authorize"),
                 form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
        EXPECT_EQ(sent.status, 302);
        const QJsonObject polled = call("GET", poll).object();
        EXPECT_EQ(polled.value(QStringLiteral("status")), QLatin1String("succeeded"));
        return std::make_pair(sent.location, polled.value(QStringLiteral("code")).toString());
    };
    auto exchange = [&](const QString& code, const QString& withVerifier) {
        return tokenGrant({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("client-id"), kClient},
                           {QStringLiteral("code_verifier"), withVerifier}});
    };

    const auto [location, code] = signIn(QStringLiteral("state-one-0123456789"));
    EXPECT_EQ(location, QByteArray("/")); // the manager's default page
    // A wrong verifier is refused with invalid_grant, and the check after it shows that the failed
    // exchange still spends the code.
    const Answer wrong = exchange(code, verifier + QStringLiteral("x"));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.object().value(QStringLiteral("error")), QLatin1String("invalid_grant"));
    EXPECT_EQ(exchange(code, verifier).status, 400) << "a code is spent by its first exchange";

    const auto [location2, code2] =
        signIn(QStringLiteral("state-two-0123456789"),
               QStringLiteral("&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fdone"));
    // With a redirect_uri the 302 points at it with the code in the query, instead of at "/".
    EXPECT_TRUE(location2.startsWith("http://127.0.0.1:9/done?code=")) << location2.constData();
    const Answer missingRedirect = exchange(code2, verifier);
    EXPECT_EQ(missingRedirect.status, 400)
        << "the redirect_uri of the authorize request is required";

    // A fresh state, since the codes above are spent or bound to a redirect_uri.
    const auto [location3, code3] = signIn(QStringLiteral("state-three-0123456789"));
    const Answer right = exchange(code3, verifier);
    EXPECT_EQ(right.status, 200);
    EXPECT_FALSE(right.object().value(QStringLiteral("access_token")).toString().isEmpty());

    // A state that has its code cannot start again; a short state is refused.
    const Answer again =
        call("GET", kApi + QStringLiteral("oauth2/authorize?client_id=%1&state=%2")
                               .arg(kClient, QStringLiteral("state-three-0123456789")));
    // Opening the form again for a state that already holds a code gives 500 "server_error"; the
    // "short" state request that follows expects 400.
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(again.object().value(QStringLiteral("error")), QLatin1String("server_error"));
    EXPECT_EQ(call("GET", kApi + QStringLiteral("oauth2/authorize?client_id=x&state=short")).status,
              400);
}

TEST_F(FakeManagerTest, ExpiredAccessTokenIsInvalidTokenUntilRefreshed) {
    QJsonObject config = oneUser();
    // A 0.5 s access and 1.5 s refresh lifetime keep the test short; the sleeps below are chosen
    // around them.
    config.insert(QStringLiteral("access_token_seconds"), 0.5);
    config.insert(QStringLiteral("refresh_token_seconds"), 1.5);
    ASSERT_TRUE(start(config));
    const QJsonObject tokens = passwordGrant(QStringLiteral("svc"), kPassword).object();
    const QString userId = tokens.value(QStringLiteral("user_id")).toString();
    const QString refresh = tokens.value(QStringLiteral("refresh_token")).toString();
    EXPECT_EQ(getUser(userId, tokens.value(QStringLiteral("access_token")).toString()).status, 200);

    // 700 ms passes the 0.5 s access lifetime while the refresh token, at 1.5 s, is still valid.
    QThread::msleep(700);
    const Answer expired = getUser(userId, tokens.value(QStringLiteral("access_token")).toString());
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.object().value(QStringLiteral("error")), QLatin1String("invalid_token"));

    auto refreshWith = [&](const QString& token) {
        return tokenGrant({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                           {QStringLiteral("refresh_token"), token},
                           {QStringLiteral("client-id"), kClient}});
    };
    const QJsonObject renewed = refreshWith(refresh).object();
    EXPECT_EQ(getUser(userId, renewed.value(QStringLiteral("access_token")).toString()).status,
              200);
    // Refresh tokens rotate: the renewal replaced the first one, so presenting it again is
    // invalid_grant.
    const Answer reused = refreshWith(refresh);
    EXPECT_EQ(reused.status, 400) << "a used refresh token is replaced by the new one";
    EXPECT_EQ(reused.object().value(QStringLiteral("error")), QLatin1String("invalid_grant"));

    // The renewed refresh token was issued at about 0.7 s; 1.7 s more is past its 1.5 s lifetime.
    QThread::msleep(1700);
    const Answer late = refreshWith(renewed.value(QStringLiteral("refresh_token")).toString());
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.object().value(QStringLiteral("error")), QLatin1String("invalid_grant"));
}

TEST_F(FakeManagerTest, FailureModesAnswerAsConfigured) {
    // Each case configures one failure rule, calls its endpoint three times and compares the
    // statuses in order; the last answer's content type and whether it parses as JSON are checked
    // too.
    const struct {
        const char* name;
        QJsonObject failure;
        QString endpoint; // called three times
        QList<int> statuses;
        const char* contentType;
        int parses; // 1: the last answer is JSON, 0: it is not
    } cases[] = {
        {"503 for the next two calls",
         {{QStringLiteral("mode"), QStringLiteral("unavailable")},
          {QStringLiteral("path"), QStringLiteral("get-resources-by-criterion")},
          {QStringLiteral("count"), 2}},
         QStringLiteral("get-resources-by-criterion"),
         {503, 503, 200},
         "application/json",
         1},
        {"503 on the second page only",
         {{QStringLiteral("mode"), QStringLiteral("unavailable")},
          {QStringLiteral("path"), QStringLiteral("get-resources-by-criterion")},
          {QStringLiteral("after"), 1},
          {QStringLiteral("count"), 1}},
         QStringLiteral("get-resources-by-criterion"),
         {200, 503, 200},
         "application/json",
         1},
        {"not a manager",
         {{QStringLiteral("mode"), QStringLiteral("not_found")}},
         QStringLiteral("oauth2/token"),
         {404, 404, 404},
         "text/html",
         0},
        {"HTML instead of JSON",
         {{QStringLiteral("mode"), QStringLiteral("html")}},
         QStringLiteral("get-resources-by-criterion"),
         {200, 200, 200},
         "text/html",
         0},
        {"malformed JSON",
         {{QStringLiteral("mode"), QStringLiteral("malformed")}},
         QStringLiteral("get-resources-by-criterion"),
         {200, 200, 200},
         "application/json",
         0},
        {"no answer",
         {{QStringLiteral("mode"), QStringLiteral("no_answer")},
          {QStringLiteral("path"), QStringLiteral("get-resources-by-criterion")},
          {QStringLiteral("count"), 1}},
         QStringLiteral("get-resources-by-criterion"),
         {0, 200, 200},
         "application/json",
         1},
        {"a huge document",
         {{QStringLiteral("mode"), QStringLiteral("huge")},
          {QStringLiteral("path"), QStringLiteral("get-resources-by-criterion")},
          {QStringLiteral("bytes"), 3 * 1024 * 1024 + 17}},
         QStringLiteral("get-resources-by-criterion"),
         {200, 200, 200},
         "application/json",
         1},
    };
    // A fresh manager per case, so the seen counts of one failure rule never carry over.
    for (const auto& c : cases) {
        QJsonObject config = oneUser();
        config.insert(QStringLiteral("resources"), QJsonObject{{QStringLiteral("project"), 3}});
        config.insert(QStringLiteral("failures"), QJsonArray{c.failure});
        ASSERT_TRUE(start(config)) << c.name;
        // The sign-in uses oauth2/token, so rules limited to get-resources-by-criterion do not
        // count it; with "after" 1, only the second criterion call fails.
        const Answer signIn = passwordGrant(QStringLiteral("svc"), kPassword);
        const QString access = signIn.object().value(QStringLiteral("access_token")).toString();
        Answer last;
        for (qsizetype i = 0; i < c.statuses.size(); ++i) {
            // Only "not a manager" calls the token endpoint; every other case lists resources.
            last = c.endpoint == QLatin1String("oauth2/token")
                       ? passwordGrant(QStringLiteral("svc"), kPassword)
                       : criterion(kAll, access);
            EXPECT_EQ(last.status, c.statuses.at(i)) << c.name << " call " << i;
        }
        EXPECT_TRUE(last.contentType.startsWith(c.contentType)) << c.name;
        QJsonParseError error;
        QJsonDocument::fromJson(last.body, &error);
        EXPECT_EQ(error.error == QJsonParseError::NoError, c.parses == 1) << c.name;
        // A huge answer must arrive whole, exactly at the configured size of 3,145,745 bytes, and
        // still parse as JSON.
        if (c.failure.value(QStringLiteral("mode")) == QLatin1String("huge")) {
            EXPECT_EQ(last.body.size(), 3 * 1024 * 1024 + 17);
        }
        // Stops this case's manager before the next start replaces manager_.
        TearDown();
    }
}

TEST_F(FakeManagerTest, BrowserStandInSignsInUnattendedAndThePasswordGoesOnlyToTheForm) {
    QJsonObject config = oneUser();
    ASSERT_TRUE(start(config));
    const QString log = dir_.filePath(QStringLiteral("browser.log"));
    QFile settings(dir_.filePath(QStringLiteral("browser.json")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(
        QJsonDocument(QJsonObject{{QStringLiteral("username"), QStringLiteral("svc")},
                                  {QStringLiteral("password"), kPassword},
                                  {QStringLiteral("connect_to"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("log"), log},
                                  {QStringLiteral("delay_ms"), 1000}})
            .toJson());
    settings.close();

    const QString verifier = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFG");
    const QString state = QStringLiteral("browser-state-0123456789");
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORBEL_TEST_BROWSER_CONFIG"), settings.fileName());
    browser.setProcessEnvironment(env);
    browser.start(QStringLiteral(ORBEL_TEST_BROWSER),
                  {QStringLiteral("http://localhost:%1%2oauth2/authorize?client_id=%3&state=%4&"
                                  "code_challenge_method=S256&code_challenge=%5")
                       .arg(port_)
                       .arg(kApi, kClient, state, s256(verifier))});
    // Like a desktop opener it returns at once; the sign-in happens after.
    ASSERT_TRUE(browser.waitForFinished(20000));
    // The opener has exited before the sign-in; the 1,000 ms delay keeps the first poll below
    // "pending".
    EXPECT_EQ(browser.exitCode(), 0);
    const QString poll =
        kApi + QStringLiteral("oauth2/get-authorization-code-by-state?state=") + state;
    QJsonObject polled = call("GET", poll).object();
    EXPECT_EQ(polled.value(QStringLiteral("status")), QLatin1String("pending"));
    // Polls up to 100 times, 100 ms apart (about 10 s), until the delayed sign-in completes.
    for (int i = 0; i < 100 && polled.value(QStringLiteral("status")) == QLatin1String("pending");
         ++i) {
        QThread::msleep(100);
        polled = call("GET", poll).object();
    }
    ASSERT_EQ(polled.value(QStringLiteral("status")), QLatin1String("succeeded"));
    const Answer tokens =
        tokenGrant({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                    {QStringLiteral("code"), polled.value(QStringLiteral("code"))},
                    {QStringLiteral("client-id"), kClient},
                    {QStringLiteral("code_verifier"), verifier}});
    EXPECT_EQ(tokens.status, 200);

    // The browser ends on the manager's default page, after the code was given.
    QByteArray visited;
    // Re-reads the log up to 100 times until three lines are there, because the browser may still
    // be fetching the final page after the code was already exchanged.
    for (int i = 0; i < 100 && visited.count('\n') < 3; ++i) {
        QThread::msleep(100);
        QFile browserLog(log);
        visited = browserLog.open(QIODevice::ReadOnly) ? browserLog.readAll() : QByteArray();
    }
    EXPECT_EQ(visited, QByteArray("GET /management/client/oauth2/authorize 200\n"
                                  "POST /management/client/oauth2/authorize 302\n"
                                  "GET / 200\n"));
    // The password was in one request, the form's body, and nowhere else.
    const QStringList holding = recordsHolding(kPassword);
    // The records are the raw requests the manager received, so exactly one match means the
    // password was sent once.
    ASSERT_EQ(holding.size(), 1);
    QFile form(holding.first());
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    const QByteArray raw = form.readAll();
    EXPECT_TRUE(raw.startsWith("POST /management/client/oauth2/authorize HTTP/1.1\r\n"));
    // The header block ends at the first blank line; a password after it is in the form body, not
    // the URL or a header.
    EXPECT_GT(raw.indexOf(kPassword.toUtf8()), raw.indexOf("\r\n\r\n"));
}

TEST_F(FakeManagerTest, SignsInOverTlsWithTheTestAuthority) {
    QTemporaryDir pki;
    QProcess make;
    // The script writes ca.pem, good.pem and good.key into pki; a non-zero exit stops the test
    // before the manager starts.
    make.start(QStringLiteral("/bin/bash"), {QStringLiteral(ORBEL_TEST_PKI_SCRIPT), pki.path()});
    ASSERT_TRUE(make.waitForFinished(30000));
    ASSERT_EQ(make.exitCode(), 0);
    ASSERT_TRUE(start(oneUser(), {QStringLiteral("--tls"), pki.filePath(QStringLiteral("good.pem")),
                                  pki.filePath(QStringLiteral("good.key"))}));
    // Switched only after start, because start reads the port from stdout and makes no request.
    scheme_ = QStringLiteral("https");
    tls_ = QSslConfiguration::defaultConfiguration();
    // Replaces the trusted CA list with the test authority alone, so the handshake passes only
    // with a certificate it signed.
    tls_.setCaCertificates(QSslCertificate::fromPath(pki.filePath(QStringLiteral("ca.pem"))));
    const Answer a = passwordGrant(QStringLiteral("svc"), kPassword);
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.object().value(QStringLiteral("access_token")).toString().isEmpty());
}

} // namespace
