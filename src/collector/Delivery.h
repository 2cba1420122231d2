#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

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
    int timeoutMs = 10000;
    int retries = 3;
    int retryDelayMs = 2000;
    // The end of the whole delivery phase; no attempt or pause goes beyond it.
    QDeadlineTimer deadline = QDeadlineTimer::Forever;
};

// POSTs one audit document to the ingest endpoint with the token as a Bearer
// credential, over verified TLS and without following redirects. A network
// error or a 5xx answer is tried again after a pause that doubles each time;
// 2xx is success, 401 and 403 mean the token was refused, anything else fails.
class Delivery : public QObject {
    Q_OBJECT
  public:
    Delivery(QNetworkAccessManager* network, const DeliverySettings& settings,
             QObject* parent = nullptr);

    // Sends one audit; idempotencyKey is the same on every attempt of it.
    void deliver(const QByteArray& audit, const QByteArray& idempotencyKey);
    // Stops the attempt or pause in flight; done() is not emitted for it.
    void abandon();

  Q_SIGNALS:
    void retrying(const QString& why, int delayMs);
    void done(const DeliveryOutcome& outcome);

  private:
    void attempt();
    void onFinished(QNetworkReply* reply);

    QNetworkAccessManager* network_;
    DeliverySettings settings_;
    QByteArray audit_;
    QByteArray key_;
    int attempts_ = 0;
    QNetworkReply* reply_ = nullptr;
    int attemptsLeft_ = 0;
    int nextDelayMs_ = 0;
    QTimer pause_;
};
