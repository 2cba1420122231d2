/*
 * Carries one HTTP request over a socket it opens itself and reports through done() once answer()
 * is filled in. start() arms the single time limit and either dials an IP literal at once or
 * resolves the name through HostLookup. connectNext() tries the addresses in turn, and
 * onConnected() sends at once for http or first runs the TLS handshake. onBytes() feeds the head
 * reader and then the body reader. Every path, whether success, failure or timeout, goes through
 * end(), which tears the socket down and emits done() once. isTransient and retryDelayMs are the
 * retry rules that callers of this class apply.
 */
#include "collector/ManagerCall.h"

#include "collector/HostLookup.h"

#include <QNetworkProxy>
#include <QSslSocket>

// Only a network error, a timeout or an answered 503 counts; Tls, Malformed, TooLarge and every
// other status are final.
bool isTransient(const ManagerAnswer& answer) {
    return answer.outcome == ManagerAnswer::Network || answer.outcome == ManagerAnswer::Timeout ||
           (answer.outcome == ManagerAnswer::Answered && answer.head.status == 503);
}

// The shift count is capped at 16. With firstMs 2000, attempt 0 gives 2000, attempt 1 gives 4000
// and attempt 2 gives 8000.
int retryDelayMs(int firstMs, int attempt) {
    return firstMs << qMin(attempt, 16);
}

ManagerCall::ManagerCall(ManagerRequest request, int timeoutMs, const QSslConfiguration& ssl,
                         const ConnectToMap* connectTo, QObject* parent)
    : QObject(parent), request_(std::move(request)), timeoutMs_(timeoutMs), ssl_(ssl) {
    // Any scheme other than https, in any letter case, is spoken as plain HTTP.
    https_ = request_.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    host_ = request_.url.host();
    // The URL's own port when it has one, else 443 or 80 by scheme.
    port_ = request_.url.port(https_ ? 443 : 80);
    // The mapping changes only where the socket connects; host_ and port_ stay the URL's for TLS
    // verification and error texts.
    dial_ = connectTo ? connectTo->target(host_, quint16(port_))
                      : ConnectEndpoint{host_, quint16(port_)};
    timer_.setSingleShot(true);
    // The one timer spans lookup, connect, handshake and exchange together; for example,
    // timeoutMs_ 10000 reads "no complete answer within 10 s".
    connect(&timer_, &QTimer::timeout, this, [this] {
        end(ManagerAnswer::Timeout,
            QStringLiteral("no complete answer within %1 s").arg(timeoutMs_ / 1000.0, 0, 'g', 3));
    });
}

ManagerCall::~ManagerCall() {
    // Disconnecting first keeps the abort's signals from reaching a half-destroyed object; the
    // socket is this object's child.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

void ManagerCall::start() {
    timer_.start(timeoutMs_);
    // A QHostAddress built from a string is null unless the string is an IP literal, so a literal
    // skips the lookup.
    const QHostAddress literal(dial_.host);
    if (!literal.isNull()) {
        addresses_ << literal;
        connectNext();
        return;
    }
    // The lookup answers through the callback; lookup_ owns it, and end() releases it by reset.
    lookup_ = std::make_unique<HostLookup>(
        dial_.host, [this](const HostLookupResult& found) { onLookedUp(found); });
}

void ManagerCall::onLookedUp(const HostLookupResult& found) {
    lookup_.reset();
    // The timer may already have ended the call while the name was being looked up.
    if (ended_)
        return;
    // A failed or empty lookup is a Network outcome, which callers treat as transient.
    if (found.status != HostLookupResult::Found || found.addresses.isEmpty()) {
        end(ManagerAnswer::Network, host_ + QStringLiteral(": ") + found.error);
        return;
    }
    addresses_ = found.addresses;
    connectNext();
}

// The name's addresses one after the other; the first that connects is used.
void ManagerCall::connectNext() {
    // The socket of a failed earlier address is dropped; deleteLater is used because this may run
    // inside that socket's own error signal.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    // All addresses are used up; the message names the URL's host and port, not a mapped target.
    if (next_ >= addresses_.size()) {
        end(ManagerAnswer::Network, QStringLiteral("no connection to ") + host_ + QLatin1Char(':') +
                                        QString::number(port_));
        return;
    }
    phase_ = Phase::Connecting;
    socket_ = new QSslSocket(this);
    // Always direct, whatever application proxy Qt would otherwise use.
    socket_->setProxy(QNetworkProxy::NoProxy);
    socket_->setSslConfiguration(ssl_);
    // The certificate is checked against the URL's host even when dial_ points to a loopback
    // endpoint.
    socket_->setPeerVerifyName(host_);
    connect(socket_, &QSslSocket::connected, this, &ManagerCall::onConnected);
    connect(socket_, &QSslSocket::errorOccurred, this, &ManagerCall::onSocketError);
    // The post-increment makes the next error move on to the following address.
    socket_->connectToHost(addresses_.at(next_++), dial_.port);
}

void ManagerCall::onConnected() {
    if (!https_) {
        phase_ = Phase::Exchanging;
        send();
        return;
    }
    // Verification errors are never ignored: the handshake fails, and the
    // request (a password, a token) is not sent.
    phase_ = Phase::Handshake;
    // The request goes out only after the handshake has succeeded.
    connect(socket_, &QSslSocket::encrypted, this, [this] {
        phase_ = Phase::Exchanging;
        send();
    });
    socket_->startClientEncryption();
}

void ManagerCall::onSocketError() {
    if (ended_ || !socket_)
        return;
    // The phase decides what an error means: while connecting, the next address is tried; during
    // the handshake the outcome is Tls (final); during the exchange a remote close may still
    // complete an answer.
    switch (phase_) {
    case Phase::Connecting:
        connectNext();
        return;
    case Phase::Handshake:
        end(ManagerAnswer::Tls, QStringLiteral("TLS: ") + socket_->errorString());
        return;
    case Phase::Exchanging:
        if (socket_->error() == QAbstractSocket::RemoteHostClosedError)
            onClosed();
        else
            end(ManagerAnswer::Network, socket_->errorString());
        return;
    }
}

void ManagerCall::send() {
    if (ended_)
        return;
    HttpHeaders headers{{QByteArrayLiteral("User-Agent"),
                         QByteArrayLiteral("ORBEL-ZEVRA-Collector/" ORBEL_VERSION)},
                        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    headers << request_.headers;
    // A POST always gets Content-Length, "0" for an empty body; any method with a body gets it
    // too.
    if (!request_.body.isEmpty() || request_.method == "POST") {
        if (!request_.contentType.isEmpty())
            headers << qMakePair(QByteArrayLiteral("Content-Type"), request_.contentType);
        headers << qMakePair(QByteArrayLiteral("Content-Length"),
                             QByteArray::number(request_.body.size()));
    }
    connect(socket_, &QSslSocket::readyRead, this, &ManagerCall::onBytes);
    socket_->write(httpRequestHead(request_.method, request_.url, headers) + request_.body);
}

void ManagerCall::onBytes() {
    if (ended_)
        return;
    while (socket_ && socket_->bytesAvailable() > 0 && !ended_) {
        // At most 64 KiB per read; the loop runs until the socket is empty or the call has ended.
        const QByteArray bytes = socket_->read(qint64{64} * 1024);
        // Head first: the bytes left over after a complete head are the body's first bytes.
        if (!bodyReader_) {
            switch (headReader_.feed(bytes)) {
            case HttpHeadReader::NeedMore:
                continue;
            case HttpHeadReader::Malformed:
                end(ManagerAnswer::Malformed, QStringLiteral("the answer is not HTTP"));
                return;
            case HttpHeadReader::TooLarge:
                end(ManagerAnswer::TooLarge, QStringLiteral("the answer's head is too large"));
                return;
            case HttpHeadReader::Complete:
                break;
            }
            // The body reader is built from the head, the method and the request's body cap.
            bodyReader_ = std::make_unique<HttpBodyReader>(headReader_.head(), request_.method,
                                                           request_.maxBodyBytes);
            const QByteArray rest = headReader_.takeRest();
            bodyReader_->feed(rest);
        } else {
            bodyReader_->feed(bytes);
        }
        // The state is checked after every feed, so a head and whole body in one read ends the
        // call here.
        switch (bodyReader_->state()) {
        case HttpBodyReader::NeedMore:
            break;
        case HttpBodyReader::Complete:
            answer_.head = headReader_.head();
            answer_.body = bodyReader_->body();
            end(ManagerAnswer::Answered, QString());
            return;
        case HttpBodyReader::Malformed:
            end(ManagerAnswer::Malformed, bodyReader_->problem());
            return;
        case HttpBodyReader::TooLarge:
            end(ManagerAnswer::TooLarge, bodyReader_->problem());
            return;
        }
    }
}

// Reads any last buffered bytes first, since the close can arrive with data still unread.
void ManagerCall::onClosed() {
    if (ended_)
        return;
    onBytes();
    if (ended_)
        return;
    if (!bodyReader_) {
        end(ManagerAnswer::Network, QStringLiteral("the connection closed before an answer"));
        return;
    }
    // finish() decides whether the close itself completes the body, as for an answer read until
    // the connection closes.
    if (bodyReader_->finish() == HttpBodyReader::Complete) {
        answer_.head = headReader_.head();
        answer_.body = bodyReader_->body();
        end(ManagerAnswer::Answered, QString());
        return;
    }
    end(bodyReader_->state() == HttpBodyReader::TooLarge ? ManagerAnswer::TooLarge
                                                         : ManagerAnswer::Malformed,
        bodyReader_->problem().isEmpty() ? QStringLiteral("the answer was cut short")
                                         : bodyReader_->problem());
}

// The sole exit: ended_ makes later calls no-ops, so a timeout racing a socket error reports only
// once.
void ManagerCall::end(ManagerAnswer::Outcome outcome, const QString& problem) {
    if (ended_)
        return;
    ended_ = true;
    timer_.stop();
    lookup_.reset();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    answer_.outcome = outcome;
    answer_.problem = problem;
    // A failed call hands back no body bytes, only the problem text.
    if (outcome != ManagerAnswer::Answered) {
        answer_.body.clear();
        bodyReader_.reset();
    }
    Q_EMIT done();
}
