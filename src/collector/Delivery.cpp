#include "collector/Delivery.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

Delivery::Delivery(QNetworkAccessManager* network, const DeliverySettings& settings,
                   QObject* parent)
    : QObject(parent), network_(network), settings_(settings) {
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &Delivery::attempt);
}

void Delivery::deliver(const QByteArray& audit, const QByteArray& idempotencyKey) {
    audit_ = audit;
    key_ = idempotencyKey;
    attempts_ = 0;
    attemptsLeft_ = 1 + settings_.retries;
    nextDelayMs_ = settings_.retryDelayMs;
    attempt();
}

void Delivery::abandon() {
    pause_.stop();
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
}

void Delivery::attempt() {
    --attemptsLeft_;
    ++attempts_;
    QNetworkRequest request(settings_.endpoint);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArray("ORBEL-ZEVRA-Collector/" ORBEL_VERSION));
    request.setRawHeader("Authorization", "Bearer " + settings_.token);
    if (!key_.isEmpty())
        request.setRawHeader("Idempotency-Key", key_);
    request.setSslConfiguration(settings_.ssl);
    request.setTransferTimeout(settings_.timeoutMs);
    QNetworkReply* reply = network_->post(request, audit_);
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void Delivery::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    reply_ = nullptr;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    DeliveryOutcome outcome;
    outcome.status = status;
    outcome.attempts = attempts_;
    bool transient = false;
    if (status >= 200 && status < 300) {
        outcome.kind = DeliveryOutcome::Delivered;
        outcome.description = QStringLiteral("HTTP %1").arg(status);
    } else if (status == 401 || status == 403) {
        outcome.kind = DeliveryOutcome::TokenRefused;
        outcome.description =
            QStringLiteral("the ingest endpoint refused the token (HTTP %1)").arg(status);
    } else if (status >= 500) {
        transient = true;
        outcome.description = QStringLiteral("the ingest endpoint answered HTTP %1").arg(status);
    } else if (status >= 300 && status < 400) {
        outcome.description =
            QStringLiteral(
                "the ingest endpoint answered a redirect (HTTP %1), which is not followed")
                .arg(status);
    } else if (status > 0) {
        outcome.description =
            QStringLiteral("the ingest endpoint rejected the audit (HTTP %1)").arg(status);
    } else {
        const QNetworkReply::NetworkError error = reply->error();
        // A certificate that fails verification will not pass on a second try.
        transient = error != QNetworkReply::SslHandshakeFailedError;
        outcome.description =
            error == QNetworkReply::SslHandshakeFailedError
                ? QStringLiteral("TLS with the ingest endpoint failed: ") + reply->errorString()
                : reply->errorString();
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            outcome.description = QStringLiteral("the ingest endpoint did not answer in time");
    }
    if (transient && attemptsLeft_ > 0) {
        Q_EMIT retrying(outcome.description, nextDelayMs_);
        pause_.start(nextDelayMs_);
        nextDelayMs_ *= 2;
        return;
    }
    Q_EMIT done(outcome);
}
