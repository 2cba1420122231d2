// The SaaS sign-in as a state machine: each case drives it with scripted
// answers and a clock that moves only by the waits it asks for.
#include "collector/SaasSignIn.h"

#include "collector/ManagerApiPkce.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>
#include <QUrlQuery>

namespace {

using Step = SaasSignIn::Step;
using Answer = SaasSignIn::Answer;

const QByteArray kKept = "kept.refresh-canary.token";
const QByteArray kTokens = R"({"access_token":"acc.ess.token","access_token_exp":1900000000,)"
                           R"("refresh_token":"new.refresh.token","token_type":"Bearer",)"
                           R"("user_id":"u-1"})";
const QByteArray kPending = R"({"status":"pending","code":null})";
const QByteArray kSucceeded = R"({"status":"succeeded","code":"the-code-canary"})";

Answer ok(const QByteArray& body) {
    return Answer{200, body, {}};
}
Answer status(int code, const QByteArray& body) {
    return Answer{code, body, {}};
}
Answer noAnswer(const char* why) {
    return Answer{0, {}, QString::fromLatin1(why)};
}

// One sign-in driven to its end; what it did, in order, as short words:
// "refresh", "browser", "poll", "exchange".
struct Drive {
    QStringList steps;
    QList<Step> sent;
    Step authorize;
    qint64 lastPollAtMs = 0;
    int polls = 0;
};

Drive drive(SaasSignIn& signIn, qint64& nowMs, bool browserOpens, QList<Answer> answers,
            const Answer& whenScriptEnds = ok(kPending)) {
    Drive run;
    Step step = signIn.start();
    for (int guard = 0; guard < 10000 && step.kind != Step::Kind::Finished; ++guard) {
        if (step.kind == Step::Kind::OpenBrowser) {
            run.steps << QStringLiteral("browser");
            run.authorize = step;
            step = signIn.browserOpened(browserOpens, QStringLiteral("no opener at /usr/bin/x"));
            continue;
        }
        nowMs += step.delayMs;
        run.sent << step;
        const bool isPoll = step.call.contains(QLatin1String("by-state"));
        if (isPoll) {
            ++run.polls;
            run.lastPollAtMs = nowMs;
            if (run.steps.isEmpty() || run.steps.last() != QLatin1String("poll"))
                run.steps << QStringLiteral("poll");
        } else {
            run.steps << (run.steps.contains(QLatin1String("browser")) ? QStringLiteral("exchange")
                                                                       : QStringLiteral("refresh"));
        }
        nowMs += 150; // the call itself
        step = signIn.answered(answers.isEmpty() ? whenScriptEnds : answers.takeFirst());
    }
    EXPECT_TRUE(signIn.finished());
    return run;
}

TEST(SaasSignIn, EndsWithTokensOrTheRightFindingOnEveryPath) {
    const struct {
        const char* name;
        bool withHead;
        bool kept;
        bool browserOpens;
        QList<Answer> answers;
        const char* steps;       // joined by spaces
        const char* findingKind; // "" when tokens are expected
        const char* findingCode;
        const char* findingSays;
        bool forgetKept;
    } cases[] = {
        {"kept authorisation still valid",
         false,
         true,
         true,
         {ok(kTokens)},
         "refresh",
         "",
         "",
         "",
         false},
        {"scheduled run, kept authorisation refused",
         false,
         true,
         true,
         {status(400, R"({"error":"invalid_grant","error_description":"Token expired"})")},
         "refresh",
         "signin_needed",
         "invalid_grant",
         "no longer accepted",
         true},
        {"run now, kept authorisation refused: the browser",
         true,
         true,
         true,
         {status(400, R"({"error":"invalid_grant","error_description":"expired"})"), ok(kPending),
          ok(kPending), ok(kSucceeded), ok(kTokens)},
         "refresh browser poll exchange",
         "",
         "",
         "",
         true},
        {"scheduled run, nothing kept",
         false,
         false,
         true,
         {},
         "",
         "signin_needed",
         "",
         "no authorisation is kept",
         false},
        {"run now, nothing kept",
         true,
         false,
         true,
         {ok(kSucceeded), ok(kTokens)},
         "browser poll exchange",
         "",
         "",
         "",
         false},
        {"run now, no browser can be opened",
         true,
         false,
         false,
         {},
         "browser",
         "signin",
         "",
         "the browser could not be opened: no opener at /usr/bin/x",
         false},
        {"refresh: server error naming the kept token",
         true,
         true,
         true,
         {status(
             500,
             R"({"error":"server_error","error_description":"bad kept.refresh-canary.token"})")},
         "refresh",
         "signin",
         "server_error",
         "refresh of the kept authorisation: server_error: bad",
         false},
        {"refresh: another OAuth refusal is no reason to forget",
         false,
         true,
         true,
         {status(400, R"({"error":"invalid_client","error_description":"Unknown client"})")},
         "refresh",
         "signin",
         "invalid_client",
         "Unknown client",
         false},
        {"refresh: no answer",
         false,
         true,
         true,
         {noAnswer("no answer within 30 s")},
         "refresh",
         "signin",
         "",
         "oauth2/token: no answer within 30 s",
         false},
        {"refresh: an HTML page",
         false,
         true,
         true,
         {ok("<html>hello</html>")},
         "refresh",
         "signin",
         "",
         "refresh of the kept authorisation",
         false},
        {"poll: the manager's own error",
         true,
         false,
         true,
         {ok(kPending), status(430, R"({"error-code":3,"error-message":"Access denied"})")},
         "browser poll",
         "signin",
         "3 AccessDeniedError",
         "oauth2/get-authorization-code-by-state: 3 AccessDeniedError: Access denied",
         false},
        {"poll: not a manager",
         true,
         false,
         true,
         {status(404, "<html>not found</html>")},
         "browser poll",
         "signin",
         "",
         "HTTP 404",
         false},
        {"poll: a wrong shape",
         true,
         false,
         true,
         {ok(R"(["pending"])")},
         "browser poll",
         "signin",
         "",
         "oauth2/get-authorization-code-by-state",
         false},
        {"exchange: code refused",
         true,
         false,
         true,
         {ok(kSucceeded),
          status(400, R"({"error":"invalid_grant","error_description":"the-code-canary used"})")},
         "browser poll exchange",
         "signin",
         "invalid_grant",
         "exchange of the browser's sign-in: invalid_grant",
         false},
        {"exchange: tokens without a refresh token",
         true,
         false,
         true,
         {ok(kSucceeded),
          ok(R"({"access_token":"a","access_token_exp":1,"token_type":"Bearer","user_id":"u"})")},
         "browser poll exchange",
         "signin",
         "",
         "exchange of the browser's sign-in",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 now = 1000;
        SaasSignIn signIn(QUrl(QStringLiteral("https://tenant.example")), c.withHead,
                          c.kept ? std::optional<QByteArray>(kKept) : std::nullopt, nullptr,
                          [&now] { return now; });
        const Drive run = drive(signIn, now, c.browserOpens, c.answers);
        EXPECT_EQ(run.steps.join(QLatin1Char(' ')), QString::fromLatin1(c.steps));
        EXPECT_EQ(signIn.forgetKept(), c.forgetKept);
        EXPECT_EQ(signIn.askedForBrowser(), run.steps.contains(QLatin1String("browser")));
        if (!c.withHead) {
            EXPECT_FALSE(signIn.askedForBrowser());
        }
        if (QByteArray(c.findingKind).isEmpty()) {
            ASSERT_TRUE(signIn.succeeded());
            EXPECT_EQ(signIn.token().accessToken, "acc.ess.token");
            EXPECT_EQ(signIn.token().refreshToken, "new.refresh.token");
            EXPECT_EQ(signIn.token().userId, QStringLiteral("u-1"));
            continue;
        }
        ASSERT_FALSE(signIn.succeeded());
        const SaasSignIn::Finding& finding = signIn.finding();
        EXPECT_EQ(finding.kind, QString::fromLatin1(c.findingKind));
        EXPECT_EQ(finding.code, QString::fromLatin1(c.findingCode));
        EXPECT_TRUE(finding.description.contains(QString::fromLatin1(c.findingSays)))
            << finding.description.toStdString();
        for (const char* secret : {"canary", "the-code", "code_verifier"})
            EXPECT_FALSE(finding.description.contains(QLatin1String(secret)))
                << finding.description.toStdString();
    }
}

TEST(SaasSignIn, TheBrowserSignInCarriesOneStateAndTheVerifierOfItsChallenge) {
    qint64 now = 0;
    QRandomGenerator random(20261217);
    SaasSignIn signIn(QUrl(QStringLiteral("https://tenant.example/base")), true, std::nullopt,
                      &random, [&now] { return now; });
    const Drive run = drive(signIn, now, true, {ok(kPending), ok(kSucceeded), ok(kTokens)});
    ASSERT_TRUE(signIn.succeeded());
    ASSERT_EQ(run.sent.size(), 3);

    const QUrlQuery authorize(run.authorize.url);
    EXPECT_EQ(run.authorize.url.path(), QStringLiteral("/base/management/client/oauth2/authorize"));
    EXPECT_EQ(authorize.queryItemValue(QStringLiteral("client_id")),
              QLatin1String(ManagerApi::clientId));
    EXPECT_EQ(authorize.queryItemValue(QStringLiteral("code_challenge_method")),
              QStringLiteral("S256"));
    EXPECT_FALSE(authorize.hasQueryItem(QStringLiteral("redirect_uri")));
    const QString state = authorize.queryItemValue(QStringLiteral("state"));
    EXPECT_GE(state.size(), 16);

    for (const Step& poll : {run.sent.at(0), run.sent.at(1)}) {
        EXPECT_EQ(poll.method, "GET");
        EXPECT_EQ(poll.delayMs, 2000);
        EXPECT_EQ(QUrlQuery(poll.url).queryItemValue(QStringLiteral("state")), state);
    }
    const Step& exchange = run.sent.at(2);
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.delayMs, 0);
    EXPECT_EQ(exchange.url.path(), QStringLiteral("/base/management/client/oauth2/token"));
    EXPECT_EQ(exchange.contentType, "application/x-www-form-urlencoded");
    const QUrlQuery form(QString::fromLatin1(exchange.body));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("grant_type")),
              QStringLiteral("authorization_code"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("code")), QStringLiteral("the-code-canary"));
    const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier")).toLatin1();
    EXPECT_TRUE(ManagerApiPkce::isVerifier(verifier));
    EXPECT_EQ(QString::fromLatin1(ManagerApiPkce::s256Challenge(verifier)),
              authorize.queryItemValue(QStringLiteral("code_challenge")));

    // Another sign-in draws another state and verifier.
    SaasSignIn other(QUrl(QStringLiteral("https://tenant.example/base")), true, std::nullopt,
                     &random, [&now] { return now; });
    const Step otherAuthorize = other.start();
    EXPECT_NE(QUrlQuery(otherAuthorize.url).queryItemValue(QStringLiteral("state")), state);
    EXPECT_NE(QUrlQuery(otherAuthorize.url).queryItemValue(QStringLiteral("code_challenge")),
              authorize.queryItemValue(QStringLiteral("code_challenge")));
}

TEST(SaasSignIn, TheKeptTokenGoesInTheRefreshGrantsBodyOnly) {
    qint64 now = 0;
    SaasSignIn signIn(QUrl(QStringLiteral("https://tenant.example")), false, kKept, nullptr,
                      [&now] { return now; });
    const Drive run = drive(signIn, now, true, {ok(kTokens)});
    ASSERT_EQ(run.sent.size(), 1);
    const Step& refresh = run.sent.first();
    EXPECT_EQ(refresh.method, "POST");
    EXPECT_EQ(refresh.call, QStringLiteral("oauth2/token"));
    EXPECT_FALSE(refresh.url.toString().contains(QLatin1String("canary")));
    const QUrlQuery form(QString::fromLatin1(refresh.body));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("refresh_token")), QString::fromLatin1(kKept));
}

TEST(SaasSignIn, WaitsForTheBrowserEveryTwoSecondsForFiveMinutesAtMost) {
    // Each poll takes 150 ms of the drive's clock: the limit counts the
    // calls' own time too, so 2 s apart means 139 polls in five minutes.
    const struct {
        SaasSignIn::Timing timing;
        int polls;
    } cases[] = {
        {{}, 139},
        {{2000, 3000}, 1},
        {{1000, 10000}, 8},
        {{2000, 1000}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timing.waitLimitMs);
        qint64 now = 5000;
        SaasSignIn signIn(
            QUrl(QStringLiteral("https://tenant.example")), true, std::nullopt, nullptr,
            [&now] { return now; }, c.timing);
        const Drive run = drive(signIn, now, true, {});
        EXPECT_EQ(run.polls, c.polls);
        EXPECT_LE(run.lastPollAtMs - 5000, c.timing.waitLimitMs);
        ASSERT_FALSE(signIn.succeeded());
        EXPECT_EQ(signIn.finding().kind, QStringLiteral("signin"));
        EXPECT_TRUE(signIn.finding().description.startsWith(
            QLatin1String("nobody signed in in the browser within")));
    }
    qint64 now = 0;
    SaasSignIn fiveMinutes(QUrl(QStringLiteral("https://tenant.example")), true, std::nullopt,
                           nullptr, [&now] { return now; });
    drive(fiveMinutes, now, true, {});
    EXPECT_EQ(fiveMinutes.finding().description,
              QStringLiteral("nobody signed in in the browser within 5 minutes"));
}

TEST(SaasSignIn, AnswersOutOfTurnEndTheSignInWithoutTokens) {
    qint64 now = 0;
    SaasSignIn early(QUrl(QStringLiteral("https://tenant.example")), true, std::nullopt, nullptr,
                     [&now] { return now; });
    early.answered(ok(kTokens));
    EXPECT_TRUE(early.finished());
    EXPECT_FALSE(early.succeeded());

    SaasSignIn notAsked(QUrl(QStringLiteral("https://tenant.example")), false, kKept, nullptr,
                        [&now] { return now; });
    notAsked.start();
    notAsked.browserOpened(true, {});
    EXPECT_FALSE(notAsked.succeeded());
    EXPECT_FALSE(notAsked.askedForBrowser());
    EXPECT_EQ(notAsked.start().kind, Step::Kind::Finished);
}

} // namespace
