/*
 * Drives the sign-in one Step at a time. start() sends the refresh grant for a kept token, or
 * falls to withoutKeptAuthorisation(), which opens the browser only with a head and otherwise ends
 * with signin_needed. browserOpened() and answered() move state_ through Refreshing,
 * OpeningBrowser, Polling and Exchanging. Each path ends in succeed() or finish(); both set state_
 * to Finished and return a default Step, whose kind is Finished. finish() also clears the
 * verifier, state value and code, so secrets() lists only what is still live when an error body is
 * cleaned.
 */
#include "collector/SaasSignIn.h"

#include "collector/ManagerApiPkce.h"

namespace {

const QString kSigninNeeded = QStringLiteral("signin_needed");
const QString kSignin = QStringLiteral("signin");
const QString kTokenCall = QStringLiteral("oauth2/token");
const QString kCodeByStateCall = QStringLiteral("oauth2/get-authorization-code-by-state");

} // namespace

SaasSignIn::SaasSignIn(QUrl tenant, bool withHead, std::optional<QByteArray> keptRefreshToken,
                       QRandomGenerator* random, std::function<qint64()> clockMs, Timing timing)
    : tenant_(std::move(tenant)), withHead_(withHead), kept_(std::move(keptRefreshToken)),
      random_(random), clockMs_(std::move(clockMs)), timing_(timing) {
    // An empty kept token counts as none, so start() never sends a refresh grant without a token.
    if (kept_ && kept_->isEmpty())
        kept_.reset();
}

SaasSignIn::Step SaasSignIn::start() {
    // A second start(), including one after Finished, ends the machine with a signin finding
    // instead of restarting it.
    if (state_ != State::Idle)
        return finish(kSignin, {}, QStringLiteral("the sign-in was started twice"));
    if (!kept_)
        return withoutKeptAuthorisation();
    state_ = State::Refreshing;
    Step step;
    step.kind = Step::Kind::Send;
    step.method = "POST";
    step.url = ManagerApi::endpoint(tenant_, kTokenCall);
    step.body = ManagerApi::refreshGrantBody(*kept_);
    step.contentType = "application/x-www-form-urlencoded";
    step.call = kTokenCall;
    return step;
}

// Reached at start and after an invalid_grant refusal. With a head, both cases open the browser.
// Without one, forgetKept_ tells them apart: a refused token ends with code invalid_grant, a
// missing one with an empty code.
SaasSignIn::Step SaasSignIn::withoutKeptAuthorisation() {
    if (withHead_)
        return openBrowser();
    if (forgetKept_)
        return finish(kSigninNeeded, QStringLiteral("invalid_grant"),
                      QStringLiteral("the kept authorisation is no longer accepted; a sign-in "
                                     "in the browser is needed"));
    return finish(kSigninNeeded, {},
                  QStringLiteral("no authorisation is kept for this tenant; a sign-in in the "
                                 "browser is needed"));
}

SaasSignIn::Step SaasSignIn::openBrowser() {
    // Each browser attempt gets a fresh verifier and state. The authorize URL carries only the
    // S256 challenge, and the verifier itself is sent later in the code exchange.
    verifier_ = ManagerApiPkce::newVerifier(random_);
    stateValue_ = ManagerApiPkce::newState(random_);
    state_ = State::OpeningBrowser;
    askedForBrowser_ = true;
    Step step;
    step.kind = Step::Kind::OpenBrowser;
    step.url =
        ManagerApi::authorizeUrl(tenant_, stateValue_, ManagerApiPkce::s256Challenge(verifier_));
    return step;
}

// Valid only right after openBrowser(). The wait limit is counted from this moment, and the first
// poll is delayed by one interval.
SaasSignIn::Step SaasSignIn::browserOpened(bool opened, const QString& reason) {
    if (state_ != State::OpeningBrowser)
        return finish(kSignin, {}, QStringLiteral("a browser was reported that was not asked for"));
    if (!opened)
        return finish(kSignin, {},
                      QStringLiteral("the browser could not be opened: %1").arg(reason));
    state_ = State::Polling;
    waitStartedMs_ = clockMs_();
    return poll(timing_.pollIntervalMs);
}

SaasSignIn::Step SaasSignIn::poll(int delayMs) {
    // A poll that would land past the limit is never scheduled. With the defaults: after 298000
    // ms, 298000 + 2000 = 300000 is not above 300000, so it polls; after 299000 ms the sum 301000
    // is above, so it ends. The minutes shown are waitLimitMs / 60000, here 5.
    if (clockMs_() - waitStartedMs_ + delayMs > timing_.waitLimitMs)
        return finish(kSignin, {},
                      QStringLiteral("nobody signed in in the browser within %1 minutes")
                          .arg(timing_.waitLimitMs / 60000.0, 0, 'g', 3));
    Step step;
    step.kind = Step::Kind::Send;
    step.method = "GET";
    step.url = ManagerApi::codeByStateUrl(tenant_, stateValue_);
    step.delayMs = delayMs;
    step.call = kCodeByStateCall;
    return step;
}

SaasSignIn::Step SaasSignIn::answered(const Answer& answer) {
    // A transport failure (no answer at all) ends the sign-in at once in any state with a request
    // out. It is named after the poll call in Polling and after oauth2/token in Refreshing or
    // Exchanging. In Idle, OpeningBrowser or Finished it falls through to the unasked-answer
    // finding.
    if (!answer.failure.isEmpty() && state_ != State::Idle && state_ != State::Finished &&
        state_ != State::OpeningBrowser) {
        const QString call = state_ == State::Polling ? kCodeByStateCall : kTokenCall;
        return finish(kSignin, {}, call + QStringLiteral(": ") + answer.failure);
    }
    switch (state_) {
    case State::Refreshing:
        return onRefreshAnswer(answer);
    case State::Polling:
        return onPollAnswer(answer);
    case State::Exchanging:
        return onExchangeAnswer(answer);
    case State::Idle:
    case State::OpeningBrowser:
    case State::Finished:
        break;
    }
    return finish(kSignin, {}, QStringLiteral("an answer came that was not asked for"));
}

SaasSignIn::Step SaasSignIn::onRefreshAnswer(const Answer& answer) {
    ManagerApi::Error error;
    if (answer.status == 200) {
        if (const std::optional<ManagerApi::Token> token =
                ManagerApi::parseToken(answer.body, error))
            return succeed(*token);
        return finishWith(error, QStringLiteral("refresh of the kept authorisation"));
    }
    // errorOf gets secrets(), so the finding holds none of the kept token, verifier, state or
    // code.
    error = ManagerApi::errorOf(answer.status, answer.body, secrets());
    // Only an OAuth invalid_grant with status 400 counts as the token being refused. The token is
    // dropped and forgetKept_ is set so the caller removes it from the store, and the flow goes on
    // as if none had been kept. Any other error, such as a 500, ends with signin and leaves
    // forgetKept_ false.
    if (error.kind == ManagerApi::Error::OAuth && answer.status == 400 &&
        error.code == QLatin1String("invalid_grant")) {
        forgetKept_ = true;
        kept_.reset();
        return withoutKeptAuthorisation();
    }
    return finishWith(error, QStringLiteral("refresh of the kept authorisation"));
}

SaasSignIn::Step SaasSignIn::onPollAnswer(const Answer& answer) {
    ManagerApi::Error error;
    if (answer.status != 200)
        return finishWith(ManagerApi::errorOf(answer.status, answer.body, secrets()),
                          kCodeByStateCall);
    const std::optional<ManagerApi::CodeByState> polled =
        ManagerApi::parseCodeByState(answer.body, error);
    if (!polled)
        return finishWith(error, kCodeByStateCall);
    // A well-formed answer that has not succeeded yet is still pending, so it polls again after
    // one interval, within the wait limit.
    if (!polled->succeeded)
        return poll(timing_.pollIntervalMs);
    // The code is held in code_ so that secrets() can clean it out of the exchange's error text.
    code_ = polled->code;
    state_ = State::Exchanging;
    Step step;
    step.kind = Step::Kind::Send;
    step.method = "POST";
    step.url = ManagerApi::endpoint(tenant_, kTokenCall);
    step.body = ManagerApi::authorizationCodeGrantBody(code_, verifier_);
    step.contentType = "application/x-www-form-urlencoded";
    step.call = kTokenCall;
    return step;
}

SaasSignIn::Step SaasSignIn::onExchangeAnswer(const Answer& answer) {
    ManagerApi::Error error;
    if (answer.status == 200) {
        if (const std::optional<ManagerApi::Token> token =
                ManagerApi::parseToken(answer.body, error))
            return succeed(*token);
    } else {
        error = ManagerApi::errorOf(answer.status, answer.body, secrets());
    }
    // Reached on a non-200 answer, or on a 200 whose body did not parse as a token; in that case
    // parseToken filled error.
    return finishWith(error, QStringLiteral("exchange of the browser's sign-in"));
}

// Leaves token_ set together with Finished, which is exactly what succeeded() tests.
SaasSignIn::Step SaasSignIn::succeed(const ManagerApi::Token& token) {
    token_ = token;
    state_ = State::Finished;
    return Step{};
}

SaasSignIn::Step SaasSignIn::finishWith(const ManagerApi::Error& error, const QString& during) {
    // A Shape error leaves the finding's code empty; any other error passes its code through. The
    // description is prefixed with the phase, e.g. "refresh of the kept authorisation: …".
    return finish(kSignin, error.kind == ManagerApi::Error::Shape ? QString() : error.code,
                  during + QStringLiteral(": ") + error.finding());
}

SaasSignIn::Step SaasSignIn::finish(const QString& kind, const QString& code,
                                    const QString& description) {
    // Resetting token_ makes succeeded() false after any finish, including one that follows a
    // refused token.
    token_.reset();
    finding_ = Finding{kind, code, description};
    state_ = State::Finished;
    verifier_.clear();
    stateValue_.clear();
    code_.clear();
    return Step{};
}

// Collects the secrets that are still set for cleaning error text; empty values are left out.
QByteArrayList SaasSignIn::secrets() const {
    QByteArrayList list;
    for (const QByteArray& secret : {kept_.value_or(QByteArray()), verifier_, stateValue_, code_})
        if (!secret.isEmpty())
            list.append(secret);
    return list;
}
