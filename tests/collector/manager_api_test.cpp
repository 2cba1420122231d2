/*
 * Tests for the collector's manager API helpers: the builders of token bodies and authorize and
 * poll URLs, the PKCE helpers, the error and answer parsers, and ManagerApiInventory's paging
 * count. Request builders are checked by decoding their output with a local form reader, parsers
 * by feeding them canned bodies. The inventory is driven by countAll against a ResourceWorld that
 * makes pages on demand: nextRequest gives a URL, the world answers it, consume takes the answer,
 * and this repeats until nextRequest returns nothing. Every inventory test shares the constant
 * base URL.
 */
#include "collector/ManagerApi.h"
#include "collector/ManagerApiInventory.h"
#include "collector/ManagerApiPkce.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <functional>

#include <gtest/gtest.h>

namespace {

// An application/x-www-form-urlencoded reader as a server has one: "+" is a
// space, %XX a byte, UTF-8 text.
QMap<QString, QString> formDecode(const QByteArray& body) {
    // The '+' is turned into a space before percent-decoding, so an encoded "%2B" stays a literal
    // plus; the reverse order would turn encoded pluses into spaces too.
    const auto decode = [](QByteArray text) {
        text.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
    };
    QMap<QString, QString> fields;
    // QByteArray::split always yields at least one element, so an empty body gives one empty pair
    // and fails the expectation below.
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // A pair with no '=' (index -1) or with an empty name fails here, but the loop still goes
        // on to decode it.
        EXPECT_GT(equals, 0) << pair.constData();
        // insert would silently overwrite a repeated field, so duplicates are flagged before it.
        EXPECT_FALSE(fields.contains(decode(pair.left(equals)))) << "each field once";
        fields.insert(decode(pair.left(equals)), decode(pair.mid(equals + 1)));
    }
    return fields;
}

QMap<QString, QString> queryOf(const QUrl& url) {
    // FullyEncoded keeps the percent escapes, so an '&' or '=' inside a value stays escaped and
    // the split above sees only the real separators; the encoded query is ASCII, so toLatin1 loses
    // nothing.
    return formDecode(url.query(QUrl::FullyEncoded).toLatin1());
}

} // namespace

TEST(ManagerApi, TokenRequestBodiesRoundTripAnyCharacters) {
    // Each password holds something a careless encoder breaks: separators, a plus, percent signs,
    // non-ASCII text, edge spaces, an empty value, and control characters.
    const char* const passwords[] = {"a&b=c", "1+1 = 2 %41%", "pässwörd ✓ 密码", " lead and trail ",
                                     "",      "%00\t\r\n"};
    for (const char* password : passwords) {
        SCOPED_TRACE(password);
        const QByteArray body =
            ManagerApi::passwordGrantBody(QStringLiteral("svc büro&co"), QByteArray(password));
        // No raw space or '+' may appear, so spaces must be sent as %20 and a literal plus as %2B;
        // either raw character would decode as a space.
        EXPECT_FALSE(body.contains(' ') || body.contains('+')) << body.constData();
        const QMap<QString, QString> fields = formDecode(body);
        // Comparing the whole map also proves there are no extra fields and that client_id is
        // always sent.
        EXPECT_EQ(fields,
                  (QMap<QString, QString>{
                      {QStringLiteral("grant_type"), QStringLiteral("password")},
                      {QStringLiteral("username"), QStringLiteral("svc büro&co")},
                      {QStringLiteral("password"), QString::fromUtf8(password)},
                      {QStringLiteral("client_id"), QString::fromLatin1(ManagerApi::clientId)},
                  }));
    }
    // A refresh token with '+', '/' and '=' must come back unchanged, so each is escaped in the
    // body.
    EXPECT_EQ(formDecode(ManagerApi::refreshGrantBody("r.e+f/r=")),
              (QMap<QString, QString>{
                  {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                  {QStringLiteral("refresh_token"), QStringLiteral("r.e+f/r=")},
                  {QStringLiteral("client_id"), QString::fromLatin1(ManagerApi::clientId)}}));
    // The redirect_uri carries its own '?', '&' and '=', which must be escaped to stay one field.
    const QMap<QString, QString> code = formDecode(ManagerApi::authorizationCodeGrantBody(
        "c&d", "v~v", QStringLiteral("http://127.0.0.1:5000/done?x=1&y=2")));
    EXPECT_EQ(code.value(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    EXPECT_EQ(code.value(QStringLiteral("code")), QStringLiteral("c&d"));
    EXPECT_EQ(code.value(QStringLiteral("code_verifier")), QStringLiteral("v~v"));
    EXPECT_EQ(code.value(QStringLiteral("redirect_uri")),
              QStringLiteral("http://127.0.0.1:5000/done?x=1&y=2"));
    // The two-argument form leaves redirect_uri out entirely rather than sending it empty.
    EXPECT_FALSE(formDecode(ManagerApi::authorizationCodeGrantBody("c", "v"))
                     .contains(QStringLiteral("redirect_uri")))
        << "no redirect_uri unless the authorize page had one";
}

TEST(ManagerApi, PkceVerifierChallengeAndState) {
    // RFC 7636 appendix B.
    EXPECT_EQ(ManagerApiPkce::s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    QSet<QByteArray> seen;
    // Fifty rounds make fifty verifiers and fifty states; the set size below checks that all 100
    // differ.
    for (int i = 0; i < 50; ++i) {
        const QByteArray verifier = ManagerApiPkce::newVerifier();
        const QByteArray state = ManagerApiPkce::newState();
        EXPECT_TRUE(ManagerApiPkce::isVerifier(verifier)) << verifier.constData();
        const QByteArray challenge = ManagerApiPkce::s256Challenge(verifier);
        // S256 is a SHA-256 digest in base64url without padding: 32 bytes are 256 bits, and 256 /
        // 6 rounds up to 43 characters.
        EXPECT_EQ(challenge.size(), 43);
        EXPECT_TRUE(ManagerApiPkce::isVerifier(challenge)) << "base64url, no padding";
        EXPECT_GE(state.size(), 16);
        // Doubling lets the verifier test check the state's characters; the doubled length must be
        // at least 43, so this passes only for a state of 22 characters or more.
        EXPECT_TRUE(ManagerApiPkce::isVerifier(state + state)) << "state of the unreserved set";
        seen << verifier << state;
    }
    EXPECT_EQ(seen.size(), 100) << "never the same twice";

    // The generator is the caller's to give: the same seed, the same verifier.
    QRandomGenerator first(7), second(7);
    // The same seed gives the same verifier, so the caller's generator is the only source of
    // randomness.
    EXPECT_EQ(ManagerApiPkce::newVerifier(&first), ManagerApiPkce::newVerifier(&second));

    const struct {
        QByteArray text;
        bool verifier;
    } cases[] = {{QByteArray(42, 'a'), false},       {QByteArray(43, 'a'), true},
                 {QByteArray(128, '~'), true},       {QByteArray(129, 'a'), false},
                 {QByteArray(42, 'a') + '+', false}, {QByteArray(42, 'a') + '=', false}};
    for (const auto& c : cases)
        EXPECT_EQ(ManagerApiPkce::isVerifier(c.text), c.verifier) << c.text.constData();
}

// The authorize URL keeps the base's scheme, host, port and path, and drops its user info, query
// and fragment.
TEST(ManagerApi, AuthorizeAndPollAddressesUnderTheManagersBase) {
    const struct {
        const char* base;
        const char* path;
    } cases[] = {
        {"https://tenant.example", "/management/client/oauth2/authorize"},
        {"https://tenant.example/", "/management/client/oauth2/authorize"},
        {"https://user:pw@tenant.example:8443/bim/?q=1#f",
         "/bim/management/client/oauth2/authorize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const QUrl url =
            ManagerApi::authorizeUrl(QUrl(QString::fromUtf8(c.base)), "st&te=0123456789abcdef",
                                     "challenge+/=", QStringLiteral("http://127.0.0.1:1/cb?a=b&c"));
        // A trailing slash on the base adds no second slash, and a base path such as "/bim/" comes
        // before "management/client".
        EXPECT_EQ(url.path(), QString::fromLatin1(c.path));
        EXPECT_TRUE(url.userInfo().isEmpty());
        EXPECT_TRUE(url.fragment().isEmpty());
        // The state, challenge and redirect_uri hold '&', '=', '+' and '/', and must all decode
        // back to themselves.
        EXPECT_EQ(
            queryOf(url),
            (QMap<QString, QString>{
                {QStringLiteral("client_id"), QString::fromLatin1(ManagerApi::clientId)},
                {QStringLiteral("state"), QStringLiteral("st&te=0123456789abcdef")},
                {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                {QStringLiteral("code_challenge"), QStringLiteral("challenge+/=")},
                {QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:1/cb?a=b&c")},
            }));
    }
    const QUrl poll = ManagerApi::codeByStateUrl(QUrl(QStringLiteral("http://10.0.0.5:22000")),
                                                 "0123456789abcdef");
    // An exact string comparison: the state is the only query item and is appended as given.
    EXPECT_EQ(poll.toString(),
              QStringLiteral("http://10.0.0.5:22000/management/client/oauth2/"
                             "get-authorization-code-by-state?state=0123456789abcdef"));
}

TEST(ManagerApi, ErrorsCarryTheServersCodeAndNeverASecret) {
    const QByteArray password = "s3cr&t pw";
    // Both secrets are given to errorOf, which must keep them out of every finding.
    const QByteArrayList secrets{password, "refresh.tok"};
    using Kind = ManagerApi::Error::Kind;
    const struct {
        const char* name;
        int status;
        QByteArray body;
        Kind kind;
        const char* finding;
        bool invalidToken;
        bool retryable;
    } cases[] = {
        {"refused password", 400,
         R"({"error":"invalid_grant","error_description":"Invalid credentials for s3cr&t pw"})",
         Kind::OAuth, "invalid_grant: Invalid credentials for …", false, false},
        {"password echoed form-encoded", 400,
         R"({"error":"invalid_request","error_description":"bad s3cr%26t%20pw"})", Kind::OAuth,
         "invalid_request: bad …", false, false},
        {"expired access token", 401, R"({"error":"invalid_token"})", Kind::OAuth, "invalid_token",
         true, false},
        {"invalid_token on another status", 400, R"({"error":"invalid_token"})", Kind::OAuth,
         "invalid_token", false, false},
        {"expired refresh token", 400,
         R"({"error":"invalid_grant","error_description":"refresh.tok expired","inner":{"error-code":911}})",
         Kind::OAuth, "invalid_grant: … expired", false, false},
        {"manager error", 430, R"({"error-code":11,"error-message":"LDAP\nrefused"})", Kind::Portal,
         "11 LdapInvalidCredentialsError: LDAP refused", false, false},
        {"undocumented manager error", 430, R"({"error-code":99,"error-message":""})", Kind::Portal,
         "99", false, false},
        {"430 of another shape", 430, R"({"message":"x"})", Kind::Shape,
         "HTTP 430 without the manager's error-code", false, false},
        {"unavailable", 503, "", Kind::Http, "HTTP 503: server unavailable, retry later", false,
         true},
        {"not a manager", 404, "<html><body>Not Found</body></html>", Kind::Http, "HTTP 404", false,
         false},
        {"long description", 500,
         R"({"error":"server_error","error_description":")" + QByteArray(500, 'x') + R"("})",
         Kind::OAuth, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ManagerApi::Error error = ManagerApi::errorOf(c.status, c.body, secrets);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.status, c.status);
        EXPECT_TRUE(error.isError());
        // An empty expected finding skips the exact comparison.
        if (*c.finding) {
            EXPECT_EQ(error.finding(), QString::fromUtf8(c.finding));
        }
        EXPECT_LE(error.description.size(), 200);
        EXPECT_EQ(error.isInvalidToken(), c.invalidToken);
        EXPECT_EQ(error.isRetryable(), c.retryable);
        // Checking for the prefix "s3cr" rather than the whole password also catches a partly
        // removed secret.
        EXPECT_FALSE(error.finding().contains(QLatin1String("s3cr")));
        EXPECT_FALSE(error.finding().contains(QLatin1String("refresh.tok")));
    }
}

TEST(ManagerApi, ReadsTokenCodeAndUserAnswersOrSaysWhatIsWrong) {
    const QByteArray token =
        R"({"access_token":"acc","access_token_exp":1671023383,"refresh_token":"ref",)"
        R"("token_type":"Bearer","user_id":"8d597df5-1a4b-44c5-8f39-73173092947d"})";
    ManagerApi::Error error;
    const std::optional<ManagerApi::Token> parsed = ManagerApi::parseToken(token, error);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->accessToken, "acc");
    EXPECT_EQ(parsed->refreshToken, "ref");
    // accessExpiresAt keeps access_token_exp as given, in seconds.
    EXPECT_EQ(parsed->accessExpiresAt, 1671023383);
    EXPECT_EQ(parsed->userId, QStringLiteral("8d597df5-1a4b-44c5-8f39-73173092947d"));

    const struct {
        const char* name;
        QByteArray body;
        const char* finding;
    } badTokens[] = {
        {"no refresh token", R"({"access_token":"a","access_token_exp":1,"user_id":"u"})",
         "lacks access_token"},
        {"expiry as text",
         R"({"access_token":"a","access_token_exp":"1","refresh_token":"r","user_id":"u"})",
         "lacks access_token"},
        {"another token type",
         R"({"access_token":"a","access_token_exp":1,"refresh_token":"r","user_id":"u","token_type":"mac"})",
         "other than Bearer"},
        {"a line break in a token",
         R"({"access_token":"a\r\nX-Evil: 1","access_token_exp":1,"refresh_token":"r","user_id":"u"})",
         "no client can use"},
        {"an expiry past any clock",
         R"({"access_token":"a","access_token_exp":1e300,"refresh_token":"r","user_id":"u"})",
         "no client can use"},
        {"an HTML page", "<html>sign in</html>", "not a JSON object"},
        {"an array", "[]", "not a JSON object"},
        {"too large", "{\"a\":\"" + QByteArray(ManagerApi::maxAnswerBytes, 'x') + "\"}",
         "larger than 1024 KiB"},
    };
    for (const auto& c : badTokens) {
        SCOPED_TRACE(c.name);
        ManagerApi::Error bad;
        EXPECT_FALSE(ManagerApi::parseToken(c.body, bad));
        // Every refused token body is a Shape error, whatever the reason.
        EXPECT_EQ(bad.kind, ManagerApi::Error::Shape);
        EXPECT_TRUE(bad.finding().contains(QString::fromUtf8(c.finding)))
            << qPrintable(bad.finding());
    }

    ManagerApi::Error codeError;
    // A pending answer is still a value, with succeeded false; the arrow assumes parseCodeByState
    // returns one here.
    EXPECT_FALSE(
        ManagerApi::parseCodeByState(R"({"status":"pending","code":null})", codeError)->succeeded);
    EXPECT_EQ(
        ManagerApi::parseCodeByState(R"({"status":"succeeded","code":"c0de"})", codeError)->code,
        "c0de");
    // "succeeded" with a null code gives no value at all, like an unknown status; only the last
    // call's finding is checked.
    EXPECT_FALSE(ManagerApi::parseCodeByState(R"({"status":"succeeded","code":null})", codeError));
    EXPECT_FALSE(ManagerApi::parseCodeByState(R"({"status":"failed"})", codeError));
    EXPECT_TRUE(codeError.finding().contains(QLatin1String("neither pending nor succeeded")));

    // The documents' example user, with what the audit does not keep.
    const QByteArray user =
        R"({"id":"211ce018-cce7-44e7-a139-9db45df65142","type":"user","name":"Service",)"
        R"("username":"svc","emailAddress":"a@a.com","active":false,)"
        R"("source":{"directoryServiceId":"d1","id":"x","principal":"CN=svc","directoryServiceType":"ldap",)"
        R"("passwordLastSet":0},"properties":[{"name":"p","value":"v","linked":true}],)"
        R"("color":{"r":0,"g":0,"b":0,"a":0},"wantedNotificationLevel":"noNotifications"})";
    ManagerApi::Error userError;
    const std::optional<ManagerApi::User> parsedUser = ManagerApi::parseUser(user, userError);
    ASSERT_TRUE(parsedUser);
    EXPECT_EQ(parsedUser->id, QStringLiteral("211ce018-cce7-44e7-a139-9db45df65142"));
    EXPECT_EQ(parsedUser->username, QStringLiteral("svc"));
    EXPECT_EQ(parsedUser->name, QStringLiteral("Service"));
    EXPECT_EQ(parsedUser->active, false);
    // directoryService is read from source.directoryServiceType.
    EXPECT_EQ(parsedUser->directoryService, QStringLiteral("ldap"));
    const std::optional<ManagerApi::User> bare =
        ManagerApi::parseUser(R"({"id":"u1","username":"svc"})", userError);
    ASSERT_TRUE(bare);
    // A missing "active" field stays unset instead of becoming false.
    EXPECT_FALSE(bare->active.has_value()) << "unknown, not inactive";
    EXPECT_TRUE(bare->directoryService.isEmpty());
    // Both id and username are required; a missing id gives no user.
    EXPECT_FALSE(ManagerApi::parseUser(R"({"username":"svc"})", userError));
    EXPECT_TRUE(userError.finding().contains(QLatin1String("lacks id or username")));
}

namespace {

// A server's resources, made up on demand: resource i has id "r<i>", type
// types[i % size], $modifiedDate 1000 + i, and module "m<i % modules>".
struct ResourceWorld {
    qint64 count = 0;
    QStringList types{QStringLiteral("resourceGroup"), QStringLiteral("blob"),
                      QStringLiteral("project")};
    int modules = 2;
    // A server that ignores skip (answers from 0 every time).
    bool ignoresSkip = false;
    // A server that ignores limit and answers this many at once.
    int ignoredLimitAnswers = 0;

    // A missing skip or limit reads as 0 through toLongLong, so a URL without limit gets an empty
    // page.
    QByteArray page(const QUrl& url) const {
        const QUrlQuery query(url);
        qint64 skip = query.queryItemValue(QStringLiteral("skip")).toLongLong();
        qint64 limit = query.queryItemValue(QStringLiteral("limit")).toLongLong();
        if (ignoresSkip)
            skip = 0;
        if (ignoredLimitAnswers)
            limit = ignoredLimitAnswers;
        QJsonArray items;
        // The end is clamped to count, so a skip at or past the end gives "[]"; for count 25, skip
        // 20 and limit 10, items 20 to 24 are sent.
        for (qint64 i = skip; i < qMin(count, skip + limit); ++i)
            items.append(QJsonObject{
                {QStringLiteral("id"), QStringLiteral("r%1").arg(i)},
                {QStringLiteral("type"), types.at(int(i % types.size()))},
                {QStringLiteral("$modifiedDate"), double(1000 + i)},
                {QStringLiteral("modelServerId"), QStringLiteral("m%1").arg(i % modules)},
                {QStringLiteral("$path"), QStringLiteral("Project Root/f%1").arg(i)},
            });
        return QJsonDocument(items).toJson(QJsonDocument::Compact);
    }
};

// Pages through a world to the end; the urls asked for in order.
QList<QUrl> countAll(ManagerApiInventory& inventory, const ResourceWorld& world) {
    QList<QUrl> asked;
    // The loop ends when nextRequest returns nothing, whether the count is done or has failed.
    while (const std::optional<ManagerApiInventory::PageRequest> request =
               inventory.nextRequest()) {
        asked << request->url;
        inventory.consume(world.page(request->url));
        // The cap keeps an inventory that never finishes from hanging the test.
        if (asked.size() > 10000)
            break;
    }
    return asked;
}

// The base ends in a slash; the first expected URL shows that no double slash follows.
const QUrl base(QStringLiteral("https://bim.example:22000/"));

} // namespace

TEST(ManagerApiInventory, AsksForPagesOfTheDocumentedDefaultSortedById) {
    ManagerApiInventory inventory(base);
    const std::optional<ManagerApiInventory::PageRequest> first = inventory.nextRequest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->url.toString(),
              QStringLiteral("https://bim.example:22000/management/client/"
                             "get-resources-by-criterion?sort-by=id&skip=0&limit=1000"));
    // The criterion {"$ne": {"id": ""}} matches every resource whose id is not empty.
    EXPECT_EQ(
        QJsonDocument::fromJson(first->body).object(),
        (QJsonObject{{QStringLiteral("$ne"), QJsonObject{{QStringLiteral("id"), QString()}}}}));

    ResourceWorld world;
    world.count = 2500;
    const QList<QUrl> asked = countAll(inventory, world);
    // 2500 resources with a page of 1000 give pages of 1000, 1000 and 500; the short third page,
    // asked with skip 2000, ends the count.
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(QUrlQuery(asked.at(2)).queryItemValue(QStringLiteral("skip")),
              QStringLiteral("2000"));
    EXPECT_EQ(inventory.state(), ManagerApiInventory::Done);
    EXPECT_EQ(inventory.total(), 2500);
}

TEST(ManagerApiInventory, CountsByTypeWhateverTheServerHolds) {
    const struct {
        qint64 count;
        int pages; // pages asked for with a page of 10
    } cases[] = {{0, 1}, {1, 1}, {9, 1}, {10, 2}, {11, 2}, {30, 4}, {95, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ManagerApiInventory::Limits limits;
        limits.pageSize = 10;
        ManagerApiInventory inventory(base, limits);
        ResourceWorld world;
        world.count = c.count;
        EXPECT_EQ(countAll(inventory, world).size(), c.pages);
        EXPECT_EQ(inventory.state(), ManagerApiInventory::Done) << qPrintable(inventory.finding());
        EXPECT_EQ(inventory.total(), c.count);
        EXPECT_EQ(inventory.pages(), c.pages);
        qint64 sum = 0;
        for (const qint64 n : inventory.countsByType())
            sum += n;
        EXPECT_EQ(sum, c.count);
        // resourceGroup is types[0], so it holds indices 0, 3, 6 and so on; for 10 resources that
        // is 0, 3, 6 and 9, which is (10 + 2) / 3 = 4.
        EXPECT_EQ(inventory.countsByType().value(QStringLiteral("resourceGroup")),
                  (c.count + 2) / 3);
        // The newest date is that of the last index, 1000 + count - 1; an empty server has none.
        EXPECT_EQ(inventory.newestModifiedMs(),
                  c.count ? std::optional<qint64>(1000 + c.count - 1) : std::nullopt);
        // Modules are "m0" and "m1", so there are at most two and fewer only when there are fewer
        // resources.
        EXPECT_EQ(inventory.moduleIds().size(), qMin<qint64>(c.count, 2));
    }
}

TEST(ManagerApiInventory, KeepsNamesBoundedAndTrustsNoPageBlindly) {
    ManagerApiInventory::Limits limits;
    limits.pageSize = 10;
    limits.maxModules = 3;
    limits.maxTypes = 2;
    ManagerApiInventory bounded(base, limits);
    ResourceWorld many;
    many.count = 25;
    many.modules = 7;
    many.types = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                  QString(100, QLatin1Char('t'))};
    countAll(bounded, many);
    EXPECT_EQ(bounded.state(), ManagerApiInventory::Done);
    EXPECT_EQ(bounded.moduleIds().size(), 3);
    EXPECT_TRUE(bounded.modulesTruncated());
    // With maxTypes 2 the first two types keep their names and the rest are merged: in 25
    // resources, "c" and the 100-character type hold 6 each, so "other" holds 12.
    EXPECT_EQ(bounded.countsByType().keys(),
              (QList<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("other")}));
    EXPECT_EQ(bounded.countsByType().value(QStringLiteral("other")), 12);

    const struct {
        const char* name;
        std::function<void(ResourceWorld&, ManagerApiInventory::Limits&)> setUp;
        ManagerApiInventory::State state;
        qint64 total;
        const char* finding;
    } cases[] = {
        {"a server that ignores skip", [](ResourceWorld& w, auto&) { w.ignoresSkip = true; },
         ManagerApiInventory::Failed, 10,
         "page 2 of get-resources-by-criterion repeats the page "
         "before it: the server ignores skip, counting stopped at "
         "10 resources"},
        {"a runaway count",
         [](ResourceWorld& w, auto& l) {
             w.count = 1'000'000;
             l.maxResources = 45;
         },
         ManagerApiInventory::Failed, 50,
         "the server listed more than 45 resources: counting stopped"},
        {"a server that ignores the limit",
         [](ResourceWorld& w, auto&) { w.ignoredLimitAnswers = 25; }, ManagerApiInventory::Done, 25,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceWorld world;
        world.count = 100;
        ManagerApiInventory::Limits caseLimits;
        caseLimits.pageSize = 10;
        c.setUp(world, caseLimits);
        ManagerApiInventory inventory(base, caseLimits);
        countAll(inventory, world);
        EXPECT_EQ(inventory.state(), c.state);
        EXPECT_EQ(inventory.total(), c.total);
        EXPECT_EQ(inventory.finding(), QString::fromUtf8(c.finding));
        // Once an inventory is Done or Failed it asks for no more pages.
        EXPECT_FALSE(inventory.nextRequest());
    }
}

TEST(ManagerApiInventory, TakesOnlyModificationTimesAClockCanGive) {
    ManagerApiInventory inventory(base);
    // One page of three against the default page size is short, so it ends the count at once.
    EXPECT_EQ(
        inventory.consume(R"([{"id":"a","$modifiedDate":1e300},{"id":"b","$modifiedDate":-5},)"
                          R"({"id":"c","$modifiedDate":"1585303324545"}])"),
        ManagerApiInventory::Done);
    // Dates of 1e300, below zero or given as text are all left out, so no newest date is known.
    EXPECT_FALSE(inventory.newestModifiedMs());
    EXPECT_EQ(inventory.countsByType().value(QString()), 3) << "no type: counted under \"\"";

    ManagerApiInventory dated(base);
    dated.consume(R"([{"id":"a","$modifiedDate":1585303324545},{"id":"b","$modifiedDate":17}])");
    EXPECT_EQ(dated.newestModifiedMs(), 1585303324545);
}

TEST(ManagerApiInventory, RefusesPagesOfTheWrongShapeAndAddsNothingFromThem) {
    const struct {
        const char* name;
        QByteArray page;
        const char* finding;
    } cases[] = {
        {"not JSON", "<html>Sign in</html>", "page 2 of get-resources-by-criterion is not JSON ("},
        {"an object", R"({"error":"x"})",
         "page 2 of get-resources-by-criterion is not a JSON array"},
        {"an item without id", R"([{"id":"a","type":"blob"},{"type":"blob"}])",
         "holds an item that is not a resource with an id"},
        {"an item that is no object", R"([{"id":"a"},"b"])", "not a resource with an id"},
        {"a page over the cap", "[" + QByteArray(4096, ' ') + "]", "is larger than 2 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerApiInventory::Limits limits;
        limits.pageSize = 2;
        limits.maxPageBytes = 2048;
        ManagerApiInventory inventory(base, limits);
        // Two items fill a page of 2, so the inventory is still Paging and the next page is a
        // second one.
        ASSERT_EQ(inventory.consume(R"([{"id":"x","type":"blob"},{"id":"y","type":"user"}])"),
                  ManagerApiInventory::Paging);
        // A refused page fails the count and adds nothing to it, not even the valid item in front
        // of a bad one: the total stays 2 and blob stays 1.
        EXPECT_EQ(inventory.consume(c.page), ManagerApiInventory::Failed);
        EXPECT_TRUE(inventory.finding().contains(QString::fromUtf8(c.finding)))
            << qPrintable(inventory.finding());
        // A page of 4096 spaces inside brackets is over the 2048-byte cap, which the finding
        // states in KiB.
        EXPECT_EQ(inventory.total(), 2);
        EXPECT_EQ(inventory.countsByType().value(QStringLiteral("blob")), 1);
        EXPECT_FALSE(inventory.nextRequest());
    }
}
