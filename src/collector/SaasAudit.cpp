/*
 * Signs in to a SaaS tenant and then runs the manager audit with the tokens it got. SaasSignIn
 * decides each step, and take() carries it out: it opens the browser, sends a call after the
 * step's delay through the shared pause_, or finishes. send() makes each call with the manager's
 * retry rules and feeds the answer back as the next step. onSignInFinished() either ends with a
 * sign-in result or starts a ManagerAudit and takes over its facts when it finishes. Refresh
 * tokens are stored through keep(), with keptToken_ preventing repeated writes. end() and stop()
 * both set ended_, so pending callbacks do nothing afterwards.
 */
#include "collector/SaasAudit.h"

#include "collector/AuthorizationStore.h"
#include "collector/BrowserOpener.h"
#include "collector/DiscoveryLog.h"

#include <QRandomGenerator>

namespace {

const QString kSignIn = QStringLiteral("Sign-in");

QString waitText(int ms) {
    // Whole minutes read as minutes, for example 300000 reads "5 minutes"; anything else reads in
    // seconds, so 90000 reads "90 s".
    return ms % 60000 == 0 ? QStringLiteral("%1 minutes").arg(ms / 60000)
                           : QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'g', 3);
}

} // namespace

SaasAudit::SaasAudit(const AuditSource& source, const ManagerSettings& manager,
                     const SaasSettings& settings, QObject* parent)
    : QObject(parent), source_(source), manager_(manager), settings_(settings),
      tenant_(source.checkedUrl()) {
    pause_.setSingleShot(true);
    facts_.transport = tenant_.scheme().toLower();
}

SaasAudit::~SaasAudit() = default;

void SaasAudit::start() {
    // Started before the store is read, so facts_.ms covers the sign-in too; SaasSignIn reads the
    // same clock through the lambda.
    clock_.start();
    std::optional<QByteArray> kept;
    if (settings_.store) {
        const AuthorizationStore::Outcome read = settings_.store->read(tenant_);
        // Only Ok supplies a kept token, and Failed adds a warning. Any other status leaves kept
        // empty without a line, so the sign-in goes by browser.
        if (read.status == AuthorizationStore::Outcome::Status::Ok) {
            kept = read.token;
            keptToken_ = read.token;
        } else if (read.status == AuthorizationStore::Outcome::Status::Failed) {
            Q_EMIT lineReady(kSignIn, QStringLiteral("WARNING: the kept authorisation could not "
                                                     "be read (%1)")
                                          .arg(read.reason));
        }
    }
    facts_.signinMethod = kept ? QStringLiteral("kept_authorisation") : QStringLiteral("browser");
    // The browser may be used only when the run has a head and an opener exists.
    signIn_ = std::make_unique<SaasSignIn>(
        tenant_, settings_.withHead && settings_.opener, kept, QRandomGenerator::system(),
        [this] { return clock_.elapsed(); }, settings_.timing);
    take(signIn_->start());
}

void SaasAudit::stop() {
    if (ended_)
        return;
    // ended_ makes the callbacks of an in-flight call or pause return at once; no finished() is
    // emitted.
    ended_ = true;
    pause_.stop();
    delete call_;
    call_ = nullptr;
    // A running audit is stopped and its facts and latest refresh token are taken, so a renewed
    // token is not lost.
    if (audit_) {
        audit_->stop();
        facts_ = audit_->facts();
        keep(audit_->token().refreshToken);
    }
    facts_.ms = clock_.elapsed();
}

void SaasAudit::take(const SaasSignIn::Step& step) {
    switch (step.kind) {
    case SaasSignIn::Step::Kind::OpenBrowser: {
        // Refused above when there is no opener: a run without a head never
        // gets here.
        QString error;
        const bool opened = settings_.opener->open(step.url, &error);
        if (opened) {
            Q_EMIT lineReady(kSignIn,
                             QStringLiteral("opened the browser on the tenant's sign-in page; "
                                            "waiting up to %1 for the sign-in")
                                 .arg(waitText(settings_.timing.waitLimitMs)));
            facts_.signinMethod = QStringLiteral("browser");
        }
        // The outcome is handed back whether or not the browser opened; SaasSignIn decides what a
        // failure to open means.
        take(signIn_->browserOpened(opened, error));
        return;
    }
    case SaasSignIn::Step::Kind::Send:
        // pause_ is shared by every step and retry; disconnecting first keeps an earlier lambda
        // from firing too.
        pause_.disconnect();
        connect(&pause_, &QTimer::timeout, this, [this, step] { send(step, 0); });
        // Even a delay of 0 runs send() from the event loop, not from inside take().
        pause_.start(step.delayMs);
        return;
    case SaasSignIn::Step::Kind::Finished:
        onSignInFinished();
        return;
    }
}

// One call of the sign-in, retried on 503 and network errors as every
// manager call is; what is left after the retries is the machine's answer.
void SaasAudit::send(const SaasSignIn::Step& step, int attempt) {
    if (ended_)
        return;
    ManagerRequest request;
    request.method = step.method;
    request.url = step.url;
    request.body = step.body;
    request.contentType = step.contentType;
    call_ =
        new ManagerCall(request, manager_.callTimeoutMs, manager_.ssl, manager_.connectTo, this);
    QElapsedTimer took;
    took.start();
    // The step, attempt and request are copied into the lambda, since the step passed in may not
    // outlive this call.
    connect(call_, &ManagerCall::done, this, [this, step, attempt, request, took] {
        // The answer is copied before the call object is scheduled for deletion.
        const ManagerAnswer answer = call_->answer();
        call_->deleteLater();
        call_ = nullptr;
        if (ended_)
            return;
        logExchange(request, answer, took.elapsed());
        // attempt counts from 0, so with retries 3 there are up to four calls, with pauses of
        // 2000, 4000 and 8000 ms.
        if (isTransient(answer) && attempt < manager_.retries) {
            const int delay = retryDelayMs(manager_.retryDelayMs, attempt);
            ++facts_.retries;
            Q_EMIT lineReady(QStringLiteral("Manager"),
                             QStringLiteral("%1: %2; again in %3 s")
                                 .arg(step.call, answer.outcome == ManagerAnswer::Answered
                                                     ? QStringLiteral("HTTP 503")
                                                     : answer.problem)
                                 .arg(delay / 1000.0, 0, 'g', 3));
            pause_.disconnect();
            connect(&pause_, &QTimer::timeout, this,
                    [this, step, attempt] { send(step, attempt + 1); });
            pause_.start(delay);
            return;
        }
        SaasSignIn::Answer given;
        if (answer.outcome == ManagerAnswer::Answered) {
            // A 3xx is passed on as a failure without its status or body.
            if (answer.head.status >= 300 && answer.head.status < 400) {
                // Never followed, as for every manager call.
                given.failure =
                    QStringLiteral("HTTP %1 redirect (not followed)").arg(answer.head.status);
            } else {
                given.status = answer.head.status;
                given.body = answer.body;
            }
        } else {
            given.failure = answer.problem;
        }
        take(signIn_->answered(given));
    });
    call_->start();
}

void SaasAudit::onSignInFinished() {
    // The tenant refused the kept authorisation. keptToken_ is cleared even if the removal failed,
    // so a fresh token is still written by keep().
    if (signIn_->forgetKept() && settings_.store) {
        const AuthorizationStore::Outcome removed = settings_.store->remove(tenant_);
        keptToken_.clear();
        if (removed.status == AuthorizationStore::Outcome::Status::Failed)
            Q_EMIT lineReady(kSignIn, QStringLiteral("WARNING: the authorisation that the tenant "
                                                     "no longer accepts could not be removed (%1)")
                                          .arg(removed.reason));
    }
    if (!signIn_->succeeded()) {
        const SaasSignIn::Finding& finding = signIn_->finding();
        facts_.errorCode = finding.code;
        // No sign-in is possible without a browser: a separate result, no sign-in method, and a
        // hint that depends on whether the run has a head.
        if (finding.kind == QLatin1String("signin_needed")) {
            facts_.notTried = QStringLiteral("no_authorisation");
            facts_.signinMethod.clear();
            Q_EMIT lineReady(kSignIn, finding.description);
            Q_EMIT lineReady(kSignIn,
                             settings_.withHead
                                 ? QStringLiteral("no browser can be opened here: sign in "
                                                  "once with Run now in ORBEL ZEVRA on a "
                                                  "desktop of this machine")
                                 : QStringLiteral("to sign in, use Run now in ORBEL ZEVRA "
                                                  "once (a browser opens for the sign-in)"));
            end(resultSigninNeeded, QStringLiteral("signin.needed"), finding.description);
            return;
        }
        Q_EMIT lineReady(kSignIn, QStringLiteral("failed: ") + finding.description);
        // An empty finding code gives signin.failed; one with a code gives signin.refused.
        end(resultSignin,
            finding.code.isEmpty() ? QStringLiteral("signin.failed")
                                   : QStringLiteral("signin.refused"),
            QStringLiteral("sign-in failed: ") + finding.description);
        return;
    }
    const ManagerApi::Token token = signIn_->token();
    Q_EMIT lineReady(kSignIn, facts_.signinMethod == QLatin1String("browser")
                                  ? QStringLiteral("signed in through the browser")
                                  : QStringLiteral("signed in with the kept authorisation"));
    // The line about keeping is shown only after a browser sign-in; re-keeping a token from the
    // kept authorisation is silent.
    if (keep(token.refreshToken) && facts_.signinMethod == QLatin1String("browser"))
        Q_EMIT lineReady(kSignIn, settings_.systemStore
                                      ? QStringLiteral("the authorisation is kept in the System "
                                                       "keychain for later runs, scheduled ones "
                                                       "included")
                                      : QStringLiteral("the authorisation is kept in your login "
                                                       "keychain for later Run now runs; scheduled "
                                                       "runs get it with the next Setup scheduled "
                                                       "or Update schedule (Edit sources + "
                                                       "schedule)"));

    audit_ = new ManagerAudit(source_, manager_, this);
    connect(audit_, &ManagerAudit::lineReady, this, &SaasAudit::lineReady);
    connect(audit_, &ManagerAudit::exchanged, this, &SaasAudit::logExchange);
    // The audit's facts replace these, but the sign-in method is restored and the sign-in's
    // retries are added to the audit's.
    connect(audit_, &ManagerAudit::finished, this, [this] {
        const QString method = facts_.signinMethod;
        const int retries = facts_.retries;
        facts_ = audit_->facts();
        facts_.signinMethod = method;
        facts_.retries += retries;
        keep(audit_->token().refreshToken);
        end(audit_->result(), audit_->code(), audit_->detail());
    });
    audit_->startSignedIn(token);
}

// Keeps a refresh token that is not kept yet; a token that cannot be kept
// costs later runs a browser sign-in, not this audit. True when it is kept.
bool SaasAudit::keep(const QByteArray& refreshToken) {
    // Without a store or a token there is nothing to keep.
    if (!settings_.store || refreshToken.isEmpty())
        return false;
    // A token equal to the one already stored needs no write.
    if (refreshToken == keptToken_)
        return true;
    const AuthorizationStore::Outcome kept = settings_.store->keep(tenant_, refreshToken);
    if (kept.status == AuthorizationStore::Outcome::Status::Ok) {
        keptToken_ = refreshToken;
        return true;
    }
    Q_EMIT lineReady(kSignIn, QStringLiteral("WARNING: the authorisation could not be kept for "
                                             "later runs (%1)")
                                  .arg(kept.reason));
    return false;
}

void SaasAudit::logExchange(const ManagerRequest& request, const ManagerAnswer& answer,
                            qint64 ms) const {
    if (!settings_.discovery)
        return;
    const bool answered = answer.outcome == ManagerAnswer::Answered;
    // Only the method, path, status (0 when unanswered), time, the body's shape and the problem
    // are logged, never the request body.
    settings_.discovery->appendApiCall(source_.displayName(), QString::fromLatin1(request.method),
                                       request.url.path(), answered ? answer.head.status : 0, ms,
                                       answered ? jsonShape(answer.body) : QString(),
                                       answer.problem);
}

void SaasAudit::end(const QString& result, const QString& code, const QString& detail) {
    if (ended_)
        return;
    // stop() also sets ended_, so an end() after stop() emits no finished().
    ended_ = true;
    pause_.stop();
    facts_.ms = clock_.elapsed();
    result_ = result;
    code_ = code;
    detail_ = detail;
    Q_EMIT finished();
}
