/*
 * Sends one audit as an HTTPS POST to the ingest endpoint and reports one DeliveryOutcome through
 * done(). deliver resets the state and calls attempt, which starts the per-attempt timer, resolves
 * the name itself unless the proxy does, and opens a TLS socket that is verified against the
 * endpoint's name. onEncrypted writes the request, and onReadable feeds the answer to an
 * HttpHeadReader until its head is complete. Every attempt ends in endAttempt, which closes the
 * socket and either finishes or has pauseBeforeNextAttempt start pause_, whose timeout calls
 * attempt again.
 */
#include "collector/Delivery.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QUuid>

namespace {

const QByteArray userAgent = QByteArrayLiteral("ORBEL-ZEVRA-Collector/" ORBEL_VERSION);

// A key goes into a header field as it is: letters, digits and hyphens only.
bool isUsableKey(const QByteArray& key) {
    // An empty or too long key, or one with any other character, makes deliver derive the key from
    // the audit instead.
    if (key.isEmpty() || key.size() > 128)
        return false;
    for (const char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-'))
            return false;
    return true;
}

bool isTransientStatus(int status) {
    // Server errors, 408 and 429 may pass on a later attempt; any other status is final.
    return status >= 500 || status == 408 || status == 429;
}

QString seconds(qint64 ms) {
    // Milliseconds as seconds with no trailing zeros: 1500 gives "1.5" and 120000 gives "120".
    return QString::number(double(ms) / 1000.0, 'g', 12);
}

// Sets the outcome an answer's status gives; true when another attempt may change it.
bool describeAnswer(int status, DeliveryOutcome& outcome) {
    // Transient statuses are tested before the redirect and rejection ranges, so a 503 is never
    // reported as a rejection. Only 2xx, 401 and 403 set kind.
    const bool transient = isTransientStatus(status);
    if (status >= 200 && status < 300) {
        outcome.kind = DeliveryOutcome::Delivered;
        outcome.description = QStringLiteral("HTTP %1").arg(status);
    } else if (status == 401 || status == 403) {
        outcome.kind = DeliveryOutcome::TokenRefused;
        outcome.description =
            QStringLiteral("the ingest endpoint refused the token (HTTP %1)").arg(status);
    } else if (transient) {
        outcome.description = QStringLiteral("the ingest endpoint answered HTTP %1").arg(status);
    } else if (status >= 300 && status < 400) {
        outcome.description =
            QStringLiteral(
                "the ingest endpoint answered a redirect (HTTP %1), which is not followed")
                .arg(status);
    } else {
        outcome.description =
            QStringLiteral("the ingest endpoint rejected the audit (HTTP %1)").arg(status);
    }
    return transient;
}

} // namespace

QByteArray auditIdempotencyKey(const QByteArray& document) {
    // An audit_id in canonical UUID form, in any case, is used lower-cased; braced or other forms
    // fail the comparison. Otherwise the key is the document's SHA-256 cut to 16 bytes and shaped
    // as a UUID, so the same bytes always give the same key.
    const QJsonDocument json = QJsonDocument::fromJson(document);
    const QString id = json.object().value(QStringLiteral("audit_id")).toString();
    const QUuid uuid(id);
    if (!uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == id.toLower())
        return id.toLower().toLatin1();
    const QByteArray digest = QCryptographicHash::hash(document, QCryptographicHash::Sha256);
    return QUuid::fromRfc4122(digest.first(16)).toByteArray(QUuid::WithoutBraces);
}

Delivery::Delivery(const DeliverySettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    // Precise: a coarse timer may end a pause the server asked for 5 % early.
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    attemptTimer_.setSingleShot(true);
    attemptTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pause_, &QTimer::timeout, this, &Delivery::attempt);
    connect(&attemptTimer_, &QTimer::timeout, this, &Delivery::onAttemptTimeout);
}

Delivery::~Delivery() {
    closeSocket();
}

void Delivery::deliver(const QByteArray& audit, const QByteArray& idempotencyKey) {
    // A delivery still in flight, with its socket, lookup and pending pause, is dropped before the
    // new audit replaces its state.
    abandon();
    audit_ = audit;
    key_ = isUsableKey(idempotencyKey) ? idempotencyKey : auditIdempotencyKey(audit);
    attempts_ = 0;
    // retries counts extra attempts: a value of 2 allows three attempts in all.
    attemptsLeft_ = 1 + settings_.retries;
    // The first pause is retryDelayMs; pauseBeforeNextAttempt doubles it after each use.
    nextDelayMs_ = settings_.retryDelayMs;
    attempt();
}

void Delivery::abandon() {
    pause_.stop();
    attemptTimer_.stop();
    closeSocket();
}

void Delivery::closeSocket() {
    lookup_.reset(); // a lookup still in the resolver is dropped
    if (!socket_)
        return;
    QSslSocket* socket = socket_;
    socket_ = nullptr;
    // The socket's signals are cut before abort, so an error or disconnection raised by abort
    // never reaches onSocketError. deleteLater is used because this may run inside one of the
    // socket's own signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

QString Delivery::proxyName() const {
    return QStringLiteral("the proxy %1 of %2")
        .arg(settings_.proxy.display(), settings_.proxy.variable);
}

QString Delivery::via() const {
    return settings_.proxy.direct() ? QString() : QStringLiteral(" (through ") + proxyName() + u')';
}

void Delivery::attempt() {
    const qint64 left = settings_.deadline.remainingTime();
    // remainingTime is -1 for a deadline without end and 0 once it has passed; only 0 stops here,
    // before the attempt is counted.
    if (left == 0) {
        DeliveryOutcome outcome;
        outcome.attempts = attempts_;
        outcome.description = QStringLiteral("the time for delivery ran out");
        Q_EMIT done(outcome);
        return;
    }
    --attemptsLeft_;
    ++attempts_;
    reader_ = HttpHeadReader();
    verifyErrors_.clear();
    // An attempt that would outlast the deadline gets only the time left, and its timeout is then
    // final. For example, 3000 ms left with a 10000 ms timeout starts the timer at 3000.
    attemptCutByDeadline_ = left >= 0 && left < settings_.timeoutMs;
    attemptTimer_.start(attemptCutByDeadline_ ? int(left) : settings_.timeoutMs);

    addresses_.clear();
    addressIndex_ = 0;
    const QString host = settings_.endpoint.host();
    // The name is looked up here, on a thread that never holds the process,
    // unless the proxy looks it up (an HTTP proxy, socks5h).
    const QNetworkProxy& proxy = settings_.proxy.proxy;
    const bool resolvedHere =
        settings_.proxy.direct() ||
        !proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability);
    // A literal address needs no lookup. The lookup's callback continues in onLookedUp.
    if (resolvedHere && QHostAddress(host).isNull()) {
        lookup_ = std::make_unique<HostLookup>(
            host, [this](const HostLookupResult& found) { onLookedUp(found); });
        return;
    }
    connectTo(host);
}

void Delivery::onLookedUp(const HostLookupResult& found) {
    lookup_.reset();
    // A failed lookup is transient, because the name may resolve on a later attempt.
    if (found.status != HostLookupResult::Found) {
        const QString host = settings_.endpoint.host();
        endAttempt(nullptr,
                   found.status == HostLookupResult::NotFound
                       ? QStringLiteral("the ingest endpoint's name %1 was not found").arg(host)
                       : QStringLiteral("the ingest endpoint's name %1 could not be looked up: %2")
                             .arg(host, found.error),
                   true);
        return;
    }
    addresses_ = found.addresses;
    connectTo(addresses_.first().toString());
}

// Connects to target (the endpoint's name, or one of its addresses), the
// certificate checked against the endpoint's name either way.
void Delivery::connectTo(const QString& target) {
    // connected_ tells onSocketError whether the failure came before the TCP connection, the only
    // case in which it tries the next address.
    connected_ = false;
    auto* socket = new QSslSocket(this);
    socket_ = socket;
    QNetworkProxy proxy = settings_.proxy.proxy;
    if (proxy.type() == QNetworkProxy::HttpProxy)
        proxy.setHeader(QNetworkRequest::UserAgentHeader, userAgent); // of the CONNECT request
    socket->setProxy(proxy);
    // The answer's head is read as it comes; nothing piles up behind it.
    socket->setReadBufferSize(HttpHeadReader::defaultMaxBytes);
    QSslConfiguration ssl = settings_.ssl;
    // Verification is forced whatever settings_.ssl holds.
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(ssl);
    connect(socket, &QSslSocket::encrypted, this, &Delivery::onEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &Delivery::onReadable);
    connect(socket, &QSslSocket::sslErrors, this,
            [this](const QList<QSslError>& errors) { verifyErrors_ = errors; });
    connect(socket, &QSslSocket::errorOccurred, this, &Delivery::onSocketError);
    // A server that closes right after answering lands in onSocketError, which reads the buffered
    // answer first.
    connect(socket, &QSslSocket::disconnected, this, &Delivery::onSocketError);
    const int defaultPort = 443;
    connect(socket, &QSslSocket::connected, this, [this] { connected_ = true; });
    // The last argument is the name used for the TLS server name and the certificate check, even
    // when target is an address.
    socket->connectToHostEncrypted(target, quint16(settings_.endpoint.port(defaultPort)),
                                   settings_.endpoint.host());
}

void Delivery::onEncrypted() {
    if (!socket_ || !socket_->isEncrypted() || !verifyErrors_.isEmpty())
        return; // never reached with verification on; nothing is sent unverified
    const HttpHeaders headers{
        {"User-Agent", userAgent},
        {"Content-Type", "application/json"},
        {"Content-Length", QByteArray::number(audit_.size())},
        {"Authorization", "Bearer " + settings_.token},
        {"Idempotency-Key", key_},
    };
    // The body follows the head at once; Content-Length tells the server where it ends.
    socket_->write(httpRequestHead("POST", settings_.endpoint, headers));
    socket_->write(audit_);
}

void Delivery::onReadable() {
    if (!socket_)
        return;
    switch (reader_.feed(socket_->readAll())) {
    case HttpHeadReader::NeedMore:
        return;
    case HttpHeadReader::Complete:
        // A complete head ends the attempt without reading any body; describeAnswer judges the
        // status.
        endAttempt(&reader_.head(), QString(), false);
        return;
    case HttpHeadReader::Malformed:
        endAttempt(nullptr, QStringLiteral("the ingest endpoint's answer is not HTTP"), false);
        return;
    case HttpHeadReader::TooLarge:
        endAttempt(nullptr,
                   QStringLiteral("the head of the ingest endpoint's answer exceeds %1 KiB")
                       .arg(HttpHeadReader::defaultMaxBytes / 1024),
                   false);
        return;
    }
}

void Delivery::onSocketError() {
    if (!socket_)
        return;
    // What arrived before the connection ended may hold the whole answer.
    if (socket_->bytesAvailable() > 0) {
        onReadable();
        if (!socket_)
            return;
    }
    const QAbstractSocket::SocketError error = socket_->error();
    // An address of the name that cannot be reached: the next one, within the same attempt.
    if (!connected_ && addressIndex_ + 1 < addresses_.size() &&
        (error == QAbstractSocket::ConnectionRefusedError ||
         error == QAbstractSocket::NetworkError || error == QAbstractSocket::SocketTimeoutError)) {
        // closeSocket drops the failed socket before the next one takes socket_.
        closeSocket();
        connectTo(addresses_.at(++addressIndex_).toString());
        return;
    }
    // Errors kept by the sslErrors handler, or a failed handshake, end the delivery without retry.
    // Their texts are joined with "; ", else the socket's own text is used.
    if (!verifyErrors_.isEmpty() || error == QAbstractSocket::SslHandshakeFailedError) {
        // A certificate that fails verification will not pass on a second try.
        QStringList texts;
        for (const QSslError& e : std::as_const(verifyErrors_))
            texts << e.errorString();
        endAttempt(
            nullptr,
            QStringLiteral("TLS with the ingest endpoint failed: ") +
                (texts.isEmpty() ? socket_->errorString() : texts.join(QStringLiteral("; "))) +
                via(),
            false);
        return;
    }
    QString why;
    bool transient = true;
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        why = QStringLiteral("the ingest endpoint's name %1 was not found")
                  .arg(settings_.endpoint.host());
        break;
    case QAbstractSocket::ConnectionRefusedError:
        why = QStringLiteral("the ingest endpoint refused the connection");
        break;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        // Missing or refused proxy credentials are final, while a refusing or failing proxy is
        // transient.
        endAttempt(nullptr,
                   proxyName() +
                       (settings_.proxy.proxy.user().isEmpty()
                            ? QStringLiteral(" asks for credentials, and its URL holds none")
                            : QStringLiteral(" did not accept the credentials of its URL")),
                   false);
        return;
    case QAbstractSocket::ProxyConnectionRefusedError:
        endAttempt(nullptr, proxyName() + QStringLiteral(" refused the connection"), true);
        return;
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        endAttempt(nullptr, proxyName() + QStringLiteral(" failed: ") + socket_->errorString(),
                   true);
        return;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError: // closed without an error
        why = QStringLiteral("the ingest endpoint closed the connection without an answer");
        break;
    default:
        why = socket_->errorString();
        break;
    }
    endAttempt(nullptr, why + via(), transient);
}

void Delivery::onAttemptTimeout() {
    if (attemptCutByDeadline_)
        endAttempt(nullptr, QStringLiteral("the time for delivery ran out during an attempt"),
                   false); // nothing is left for another
    else
        endAttempt(nullptr, QStringLiteral("the ingest endpoint did not answer in time") + via(),
                   true);
}

void Delivery::endAttempt(const HttpHead* head, const QString& why, bool transient) {
    attemptTimer_.stop();
    // Status 0 marks an attempt that got no answer.
    const int status = head ? head->status : 0;
    const QByteArray retryAfter = head ? head->value("Retry-After") : QByteArray();
    closeSocket();

    DeliveryOutcome outcome;
    outcome.status = status;
    outcome.attempts = attempts_;
    outcome.description = why;
    // An answer's status overrides the flag passed in: a 503 is retried and a 400 never is.
    if (head)
        transient = describeAnswer(status, outcome);
    // The delivery finishes on success, a token refusal, a final failure or the last allowed
    // attempt.
    if (outcome.kind != DeliveryOutcome::Failed || !transient || attemptsLeft_ <= 0) {
        finishWith(outcome, QString());
        return;
    }
    pauseBeforeNextAttempt(outcome, status, retryAfter);
}

void Delivery::finishWith(DeliveryOutcome outcome, const QString& more) {
    outcome.description += more;
    // The count is added only to failures that took retries, as in " (3 attempts)".
    if (outcome.kind == DeliveryOutcome::Failed && attempts_ > 1)
        outcome.description += QStringLiteral(" (%1 attempts)").arg(attempts_);
    Q_EMIT done(outcome);
}

// The pause the server asked for (429, 503 with Retry-After), else the
// doubling one; a pause that does not fit in the delivery's time ends it.
void Delivery::pauseBeforeNextAttempt(const DeliveryOutcome& outcome, int status,
                                      const QByteArray& retryAfter) {
    const qint64 left = settings_.deadline.remainingTime(); // -1: no end
    if ((status == 429 || status == 503) && !retryAfter.isEmpty()) {
        if (const std::optional<qint64> asked =
                retryAfterMs(retryAfter, QDateTime::currentDateTimeUtc())) {
            // A Retry-After above maxRetryAfterMs, or one that reaches the deadline, ends the
            // delivery rather than falling back to the doubling pause.
            if (*asked > maxRetryAfterMs) {
                finishWith(outcome, QStringLiteral(" and asks to wait %1 s, more than %2 s")
                                        .arg(seconds(*asked), seconds(maxRetryAfterMs)));
                return;
            }
            if (left >= 0 && *asked >= left) {
                finishWith(outcome, QStringLiteral(
                                        " and asks to wait %1 s, beyond the time left for delivery")
                                        .arg(seconds(*asked)));
                return;
            }
            // The server's pause leaves nextDelayMs_ as it was.
            Q_EMIT retrying(outcome.description, int(*asked));
            pause_.start(int(*asked));
            return;
        }
    }
    const int delay = nextDelayMs_;
    // With retryDelayMs 1000 the pauses are 1000, 2000 and 4000 ms, and a 4000 ms pause with 3000
    // ms left ends the delivery.
    if (left >= 0 && delay >= left) {
        finishWith(outcome, QStringLiteral("; the time left for delivery allows no other attempt"));
        return;
    }
    nextDelayMs_ *= 2;
    Q_EMIT retrying(outcome.description, delay);
    pause_.start(delay);
}
