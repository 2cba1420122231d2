#pragma once

#include "collector/HttpWire.h"
#include "collector/ProxyPolicy.h"

#include "collector/HostLookup.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <memory>

class QSslSocket;

// How one audit's delivery ended.
struct DeliveryOutcome {
    enum Kind { Delivered, TokenRefused, Failed } kind = Failed;
    int status = 0;      // the last HTTP status, 0 when none came
    int attempts = 0;    // POSTs made for this audit
    QString description; // readable, without the token
};

struct DeliverySettings {
    QUrl endpoint;
    QByteArray token;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    IngestProxy proxy; // direct unless the environment chose a proxy
    int timeoutMs = 10000;
    int retries = 3;
    int retryDelayMs = 2000;
    // The end of the whole delivery phase; no attempt or pause goes beyond it.
    QDeadlineTimer deadline = QDeadlineTimer::Forever;
};

// The longest pause a Retry-After answer may ask for.
constexpr qint64 maxRetryAfterMs = 60000;

// The Idempotency-Key of an audit document: its "audit_id" when it holds a
// UUID, otherwise the first 16 bytes of the SHA-256 of its bytes written as a
// UUID, so that an audit keeps its key across runs.
QByteArray auditIdempotencyKey(const QByteArray& document);

// POSTs one audit document to the ingest endpoint with the token as a Bearer
// credential. Each attempt is one request on a connection of its own, direct
// or through the chosen proxy's tunnel, with TLS end to end verified against
// the configured authorities (nothing is sent when verification fails); the
// answer is read to the end of its head, then the connection is closed. An
// attempt is bounded by timeoutMs from connecting to the end of the head, the
// whole delivery by the deadline. A network error, 5xx, 408 or 429 is tried
// again after a pause that doubles each time, or the pause a 429 or 503 asks
// for; 2xx is success, 401 and 403 mean the token was refused, anything else
// fails. Every POST is counted; nothing is ever sent again behind the caller.
class Delivery : public QObject {
    Q_OBJECT
  public:
    explicit Delivery(const DeliverySettings& settings, QObject* parent = nullptr);
    ~Delivery() override;

    // Sends one audit; idempotencyKey is the same on every attempt of it
    // (empty, or not letters, digits and hyphens: auditIdempotencyKey of the audit).
    void deliver(const QByteArray& audit, const QByteArray& idempotencyKey);
    // Stops the attempt or pause in flight; done() is not emitted for it.
    void abandon();

  Q_SIGNALS:
    void retrying(const QString& why, int delayMs);
    void done(const DeliveryOutcome& outcome);

  private:
    void attempt();
    void onLookedUp(const HostLookupResult& found);
    void connectTo(const QString& target);
    void onEncrypted();
    void onReadable();
    void onSocketError();
    void onAttemptTimeout();
    // Ends the attempt: an answer's head, or (head == nullptr) the failure why.
    void endAttempt(const HttpHead* head, const QString& why, bool transient);
    void finishWith(DeliveryOutcome outcome, const QString& more);
    void pauseBeforeNextAttempt(const DeliveryOutcome& outcome, int status,
                                const QByteArray& retryAfter);
    void closeSocket();
    QString proxyName() const; // "the proxy http://host:port of https_proxy"
    QString via() const;       // " (through <proxyName>)", empty when direct

    DeliverySettings settings_;
    QByteArray audit_;
    QByteArray key_;
    int attempts_ = 0;
    int attemptsLeft_ = 0;
    int nextDelayMs_ = 0;
    QSslSocket* socket_ = nullptr;
    std::unique_ptr<HostLookup> lookup_;
    QList<QHostAddress> addresses_; // of the endpoint's name, when looked up here
    int addressIndex_ = 0;
    bool connected_ = false;
    HttpHeadReader reader_;
    QList<QSslError> verifyErrors_;
    bool attemptCutByDeadline_ = false;
    QTimer attemptTimer_;
    QTimer pause_;
};
