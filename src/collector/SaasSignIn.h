#pragma once

#include "collector/ManagerApi.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QRandomGenerator;

// The sign-in of one SaaS tenant as a state machine that sends nothing
// itself: it says what to do next (a Step), the caller does it and feeds the
// result back, until the machine has the tenant's tokens or a finding.
//
//   with a kept refresh token:  POST oauth2/token (refresh_token grant)
//       200 → tokens; 400 invalid_grant (the authorisation is no longer
//       valid) → forget it, then as without one; any other error → signin
//   without one, --with-head:   open the browser on oauth2/authorize (client
//       id, a fresh random state, S256 challenge of a fresh verifier; no
//       redirect_uri, so the browser ends on the manager's own page and
//       nothing of ours listens on a port), then GET
//       oauth2/get-authorization-code-by-state every pollIntervalMs while it
//       answers "pending", for at most waitLimitMs; "succeeded" → POST
//       oauth2/token (authorization_code grant with the verifier) → tokens
//   without one, no head:       signin_needed, and no browser is ever asked
//       for (a scheduled run has nobody at the machine)
//
// The maker's demo polls once a second for five minutes; the collector polls
// every two seconds (half the calls, the same wait for a person typing a
// password) for the same five minutes. Answers are those of the calls after
// the caller's own retries (503, network): whatever error is left is final.
//
// Secrets (the refresh token, state, verifier, code, the tokens answered)
// stay inside; findings are cleaned of them. A Step's URL and body hold them
// and are never to be logged: Step::call names the call for a log.
// How often the browser's sign-in is asked about, and for how long.
struct SaasSignInTiming {
    int pollIntervalMs = 2000;
    int waitLimitMs = 5 * 60 * 1000;
};

class SaasSignIn {
  public:
    using Timing = SaasSignInTiming;

    struct Step {
        enum class Kind {
            OpenBrowser, // open url in the user's browser, then browserOpened()
            Send,        // after delayMs, send the request, then answered()
            Finished,    // succeeded() or finding()
        };
        Kind kind = Kind::Finished;
        QUrl url;
        QByteArray method;      // Send: "GET" or "POST"
        QByteArray body;        // Send, POST: a form
        QByteArray contentType; // Send, POST: application/x-www-form-urlencoded
        int delayMs = 0;        // Send: wait this long first
        QString call;           // Send: "oauth2/token" or "oauth2/get-authorization-code-by-state"
    };

    // What a sent request gave: an answer (status and body), or none with the
    // reason (a network failure, a time limit) in failure.
    struct Answer {
        int status = 0;
        QByteArray body;
        QString failure;
    };

    // Why the tenant could not be signed in to: kind "signin_needed" (no
    // valid authorisation and nobody at the machine to give one) or "signin"
    // (the sign-in was tried and failed); code the server's error name when
    // it gave one; description one line, no secret in it.
    struct Finding {
        QString kind;
        QString code;
        QString description;
    };

    SaasSignIn(QUrl tenant, bool withHead, std::optional<QByteArray> keptRefreshToken,
               QRandomGenerator* random, std::function<qint64()> clockMs, Timing timing = {});

    Step start();
    Step browserOpened(bool opened, const QString& reason);
    Step answered(const Answer& answer);

    bool finished() const { return state_ == State::Finished; }
    bool succeeded() const { return finished() && token_.has_value(); }
    // Succeeded only: the tokens; keep the refresh token for later runs.
    const ManagerApi::Token& token() const { return *token_; }
    // Not succeeded only.
    const Finding& finding() const { return finding_; }
    // The kept refresh token was refused (invalid_grant): remove it from the
    // keychain whatever the end.
    bool forgetKept() const { return forgetKept_; }
    // Whether a browser was asked for in this sign-in.
    bool askedForBrowser() const { return askedForBrowser_; }

  private:
    enum class State { Idle, Refreshing, OpeningBrowser, Polling, Exchanging, Finished };

    Step withoutKeptAuthorisation();
    Step openBrowser();
    Step poll(int delayMs);
    Step finish(const QString& kind, const QString& code, const QString& description);
    Step finishWith(const ManagerApi::Error& error, const QString& during);
    Step succeed(const ManagerApi::Token& token);
    Step onRefreshAnswer(const Answer& answer);
    Step onPollAnswer(const Answer& answer);
    Step onExchangeAnswer(const Answer& answer);
    QByteArrayList secrets() const;

    QUrl tenant_;
    bool withHead_;
    std::optional<QByteArray> kept_;
    QRandomGenerator* random_;
    std::function<qint64()> clockMs_;
    Timing timing_;

    State state_ = State::Idle;
    QByteArray verifier_;
    QByteArray stateValue_;
    QByteArray code_;
    qint64 waitStartedMs_ = 0;
    std::optional<ManagerApi::Token> token_;
    Finding finding_;
    bool forgetKept_ = false;
    bool askedForBrowser_ = false;
};
