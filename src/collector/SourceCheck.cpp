/*
 * Checks one source URL in steps: a DNS lookup, a TCP connect racing the addresses, a TLS
 * handshake for https, and one GET whose answer head alone is read. Each step's facts go into
 * result_, with a reported line per step. Every step arms the shared timer_ with its own timeout
 * action and restarts clock_, so timings are per step. Every outcome passes through finish(). For
 * a top-level ok result with manager settings, finish() hands over to a ManagerAudit, or to a
 * SaasAudit for SaaS sources; otherwise it closes everything and emits finished(). For SaaS
 * sources with a discovery log, redirect targets are followed by child hop checks, one at a time,
 * and finished() waits for the last one.
 */
#include "collector/SourceCheck.h"

#include "collector/DiscoveryLog.h"
#include "collector/HostLookup.h"
#include "collector/ManagerAudit.h"
#include "collector/SaasAudit.h"

#include <QNetworkProxy>
#include <QSslCipher>
#include <QSslSocket>

namespace {

// Pause before dialling a further address while earlier ones are still pending, so the addresses
// race staggered instead of strictly one after another.
constexpr int nextAddressDelayMs = 250;
// Most hops followed along a redirect chain; discover() counts hopsLeft_ down.
constexpr int discoveryHops = 4;

QByteArray userAgent() {
    return QByteArrayLiteral("ORBEL-ZEVRA-Collector/" ORBEL_VERSION);
}

// Joins the CN, O, OU and C entries in that order, e.g. "CN=a, O=b". A field with several values
// gives one part per value; subject chooses between the subject and the issuer.
QString distinguishedName(const QSslCertificate& cert, bool subject) {
    QStringList parts;
    const std::pair<QSslCertificate::SubjectInfo, const char*> fields[] = {
        {QSslCertificate::CommonName, "CN"},
        {QSslCertificate::Organization, "O"},
        {QSslCertificate::OrganizationalUnitName, "OU"},
        {QSslCertificate::CountryName, "C"}};
    for (const auto& [info, key] : fields) {
        const QStringList values = subject ? cert.subjectInfo(info) : cert.issuerInfo(info);
        for (const QString& v : values)
            parts << QLatin1String(key) + QLatin1Char('=') + v;
    }
    return parts.join(QStringLiteral(", "));
}

// Every protocol value not listed is reported as older than TLSv1.2.
QString protocolName(QSsl::SslProtocol p) {
    switch (p) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLSv1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLSv1.3");
    case QSsl::DtlsV1_2:
        return QStringLiteral("DTLSv1.2");
    default:
        return QStringLiteral("older than TLSv1.2");
    }
}

// The errors that mean the issuer chain is not trusted; they share one code and one wording below.
bool isUntrusted(QSslError::SslError e) {
    switch (e) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

// Result codes for one verification error; anything outside the listed errors and the untrusted
// group becomes tls.invalid.
QString sslErrorCode(const QSslError& e) {
    switch (e.error()) {
    case QSslError::CertificateExpired:
        return QStringLiteral("tls.expired");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("tls.not_yet_valid");
    case QSslError::HostNameMismatch:
        return QStringLiteral("tls.name_mismatch");
    case QSslError::CertificateRevoked:
        return QStringLiteral("tls.revoked");
    default:
        return isUntrusted(e.error()) ? QStringLiteral("tls.untrusted")
                                      : QStringLiteral("tls.invalid");
    }
}

// Readable text for one verification error; dates are shown in UTC as yyyy-MM-dd.
QString plainSslError(const QSslError& e, const QString& host, const QSslCertificate& cert) {
    switch (e.error()) {
    case QSslError::CertificateExpired:
        return QStringLiteral("certificate expired on ") +
               cert.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd"));
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("certificate not valid before ") +
               cert.effectiveDate().toUTC().toString(QStringLiteral("yyyy-MM-dd"));
    case QSslError::HostNameMismatch:
        return QStringLiteral("certificate is not valid for the name ") + host;
    case QSslError::CertificateRevoked:
        return QStringLiteral("certificate has been revoked");
    default:
        if (isUntrusted(e.error()))
            return QStringLiteral("certificate is not issued by a trusted authority (") +
                   e.errorString() + QLatin1Char(')');
        return e.errorString();
    }
}

// Refused, timed out and network errors get their own codes; every other socket error is
// tcp.error.
QString connectErrorCode(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("tcp.refused");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tcp.timeout");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("tcp.unreachable");
    default:
        return QStringLiteral("tcp.error");
    }
}

// One decimal below 10 ms, none from 10 ms up: 4.56 gives "4.6 ms", 123.4 gives "123 ms".
QString formatMs(double ms) {
    return QString::number(ms, 'f', ms < 10 ? 1 : 0) + QStringLiteral(" ms");
}

// Three significant digits: 10000 gives "10 s", 2500 gives "2.5 s".
QString secondsText(int ms) {
    return QString::number(ms / 1000.0, 'g', 3) + QStringLiteral(" s");
}

// address:port, an IPv6 address in brackets.
QString endpointText(const QHostAddress& address, int port) {
    const QString a = address.toString();
    return (address.protocol() == QAbstractSocket::IPv6Protocol
                ? QLatin1Char('[') + a + QLatin1Char(']')
                : a) +
           QLatin1Char(':') + QString::number(port);
}

// The header fields of a request head as it was sent, for the discovery log.
DiscoveryLog::Headers headersOf(const QByteArray& requestHead) {
    DiscoveryLog::Headers headers;
    const QList<QByteArray> lines = requestHead.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            headers << qMakePair(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return headers;
}

} // namespace

// The top-level check: set up like a hop, then hop_ is cleared so it reports lines and may start
// the audit and the redirect discovery.
SourceCheck::SourceCheck(const AuditSource& source, const CheckSettings& settings, QObject* parent)
    : SourceCheck(source, source.checkedUrl(), settings, parent) {
    hop_ = false;
}

// host_ and port_ come from the URL, with port 443 or 80 by scheme when none is given. They are
// used for certificate name checks, reports and facts.
SourceCheck::SourceCheck(const AuditSource& source, const QUrl& url, const CheckSettings& settings,
                         QObject* parent)
    : QObject(parent), settings_(settings), url_(url), hop_(true) {
    result_.source = source;
    host_ = url_.host();
    https_ = url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    port_ = url_.port(https_ ? 443 : 80);
    // connectTo may map the name and port to another endpoint. Only the lookup and the dialling
    // use that endpoint, so the certificate is still checked against the URL's host.
    const ConnectEndpoint dial = settings_.connectTo
                                     ? settings_.connectTo->target(host_, quint16(port_))
                                     : ConnectEndpoint{host_, quint16(port_)};
    dialHost_ = dial.host;
    dialPort_ = dial.port;
    timer_.setSingleShot(true);
    nextAttempt_.setSingleShot(true);
    // nextAttempt_ drives the staggered dialling of further addresses.
    connect(&nextAttempt_, &QTimer::timeout, this, &SourceCheck::startAttempt);
}

SourceCheck::~SourceCheck() = default;

void SourceCheck::report(const QString& step, const QString& text) {
    // Hops report nothing, so only the source's own steps appear as lines.
    if (!hop_)
        Q_EMIT lineReady(
            QStringLiteral("[%1] %2: %3").arg(result_.source.displayName(), step, text));
}

// One timer serves every step. The previous step's action is disconnected before the new one is
// attached, and clock_ restarts, so each step's time is its own.
void SourceCheck::armTimer(std::function<void()> onTimeout) {
    timer_.disconnect();
    connect(&timer_, &QTimer::timeout, this, std::move(onTimeout));
    timer_.start(settings_.stepTimeoutMs);
    clock_.start();
}

// Drops every pending attempt and the chosen socket. Their signals are disconnected before the
// abort so nothing calls back into this check. deleteLater is used because this can run inside a
// socket's own signal, e.g. from readyRead through onHead().
void SourceCheck::closeSockets() {
    nextAttempt_.stop();
    for (const auto& attempt : std::as_const(attempts_)) {
        attempt.first->disconnect(this);
        attempt.first->abort();
        attempt.first->deleteLater();
    }
    attempts_.clear();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
}

void SourceCheck::finish(const QString& result, const QString& code, const QString& detail) {
    // After done_ is set, later calls from stray timers or signals change nothing.
    if (done_)
        return;
    // An ok top-level result hands over to the audit once, instead of ending. The audit's finished
    // calls finish() again, and by then manager_ or saasAudit_ is set, so this branch is skipped.
    // A SaaS source without SaaS settings ends here with the plain ok.
    if (result == resultOk && !hop_ && settings_.manager && !manager_ && !saasAudit_ &&
        (!result_.source.isSaas() || settings_.saas)) {
        startManagerAudit();
        return;
    }
    done_ = true;
    timer_.stop();
    timer_.disconnect();
    lookup_.reset(); // a lookup still in the resolver is dropped
    closeSockets();
    result_.result = result;
    result_.code = code;
    result_.detail = detail;
    report(QStringLiteral("Result"),
           detail.isEmpty() ? result : result + QStringLiteral(" (") + detail + QLatin1Char(')'));
    // While a redirect hop is still running, finished() is held back; onHopFinished emits it.
    if (!hopCheck_)
        Q_EMIT finished();
}

// The check's timer and sockets are released before the audit, so this check sets no time limit on
// it; step_ names the phase for a stop() during it.
void SourceCheck::startManagerAudit() {
    timer_.stop();
    timer_.disconnect();
    closeSockets();
    step_ = QStringLiteral("sign-in and manager audit");
    if (result_.source.isSaas()) {
        saasAudit_ = new SaasAudit(result_.source, *settings_.manager, *settings_.saas, this);
        connect(saasAudit_, &SaasAudit::lineReady, this,
                [this](const QString& step, const QString& text) { report(step, text); });
        connect(saasAudit_, &SaasAudit::finished, this, [this] {
            result_.manager = saasAudit_->facts();
            finish(saasAudit_->result(), saasAudit_->code(), saasAudit_->detail());
        });
        saasAudit_->start();
        return;
    }
    manager_ = new ManagerAudit(result_.source, *settings_.manager, this);
    connect(manager_, &ManagerAudit::lineReady, this,
            [this](const QString& step, const QString& text) { report(step, text); });
    connect(manager_, &ManagerAudit::finished, this, [this] {
        result_.manager = manager_->facts();
        finish(manager_->result(), manager_->code(), manager_->detail());
    });
    manager_->start();
}

// A stop takes whatever facts the audit has so far, then ends as a timeout naming the step, e.g.
// "… (during TLS)".
void SourceCheck::stop(const QString& code, const QString& detail) {
    if (manager_ && !done_) {
        manager_->stop();
        result_.manager = manager_->facts();
    }
    if (saasAudit_ && !done_) {
        saasAudit_->stop();
        result_.manager = saasAudit_->facts();
    }
    if (done_) {
        // Only the discovery of the redirect chain was still going on.
        if (hopCheck_) {
            // Deleting the hop drops its connection, so onHopFinished never runs for it and
            // finished() is emitted here instead.
            delete hopCheck_;
            hopCheck_ = nullptr;
            Q_EMIT finished();
        }
        return;
    }
    finish(resultTimeout, code, detail + QStringLiteral(" (during ") + step_ + QLatin1Char(')'));
}

// An address literal skips the resolver. It goes straight to onLookedUp as a one-address result,
// with clock_ started so the DNS time is close to zero.
void SourceCheck::start() {
    step_ = QStringLiteral("DNS");
    const QHostAddress literal(dialHost_);
    if (!literal.isNull()) {
        clock_.start();
        HostLookupResult found;
        found.status = HostLookupResult::Found;
        found.addresses << literal;
        onLookedUp(found);
        return;
    }
    armTimer([this] {
        const QString why =
            QStringLiteral("no answer within ") + secondsText(settings_.stepTimeoutMs);
        report(QStringLiteral("DNS"), host_ + QStringLiteral(": ") + why);
        logExchange(nullptr,
                    QStringLiteral("name lookup of ") + host_ + QStringLiteral(" timed out"));
        finish(resultDns, QStringLiteral("dns.timeout"),
               QStringLiteral("name lookup of ") + host_ + QStringLiteral(" timed out"));
    });
    // lookup_ owns the pending lookup; resetting it, as finish() and onLookedUp do, drops it.
    lookup_ = std::make_unique<HostLookup>(
        dialHost_, [this](const HostLookupResult& found) { onLookedUp(found); });
}

void SourceCheck::onLookedUp(const HostLookupResult& found) {
    lookup_.reset();
    // Guards against a result that arrives after the check has already ended.
    if (done_)
        return;
    timer_.stop();
    const qint64 ms = clock_.elapsed();
    if (found.status != HostLookupResult::Found) {
        report(QStringLiteral("DNS"), host_ + QStringLiteral(": ") + found.error);
        logExchange(nullptr, host_ + QStringLiteral(": ") + found.error);
        finish(resultDns,
               found.status == HostLookupResult::NotFound ? QStringLiteral("dns.not_found")
                                                          : QStringLiteral("dns.error"),
               host_ + QStringLiteral(": ") + found.error);
        return;
    }
    addresses_ = found.addresses;
    DnsFacts dns;
    for (const QHostAddress& a : std::as_const(addresses_))
        dns.addresses << a.toString();
    dns.ms = ms;
    result_.dns = dns;
    report(QStringLiteral("DNS"),
           host_ + QStringLiteral(" -> ") + dns.addresses.join(QStringLiteral(", ")) +
               QStringLiteral(" (") + formatMs(double(ms)) + QLatin1Char(')'));

    step_ = QStringLiteral("connect");
    // A single limit covers the connect step across all addresses; see onConnectTimeout.
    armTimer([this] { onConnectTimeout(); });
    startAttempt();
}

// Does nothing once a socket has won or every address has been tried. If more addresses remain,
// the next is scheduled after 250 ms: with three silent addresses, the second joins at 250 ms and
// the third at 500 ms, all racing.
void SourceCheck::startAttempt() {
    if (done_ || socket_ || nextAddress_ >= addresses_.size())
        return;
    const int index = int(nextAddress_++);
    auto* socket = new QSslSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setSslConfiguration(settings_.ssl);
    socket->setPeerVerifyName(host_);
    // Caps the socket's buffering at the largest head the reader accepts.
    socket->setReadBufferSize(HttpHeadReader::defaultMaxBytes);
    connect(socket, &QSslSocket::connected, this,
            [this, socket, index] { onAttemptConnected(socket, index); });
    connect(socket, &QSslSocket::errorOccurred, this,
            [this, socket, index] { onAttemptFailed(socket, index); });
    attempts_ << qMakePair(socket, index);
    socket->connectToHost(addresses_.at(index), dialPort_);
    if (nextAddress_ < addresses_.size())
        nextAttempt_.start(nextAddressDelayMs);
}

// The first connection to succeed wins and the other attempts are aborted. Failures seen so far
// stay in connectFailed and are listed in the line, e.g. "(not reached: [::1]:443 tcp.refused)".
void SourceCheck::onAttemptConnected(QSslSocket* socket, int index) {
    if (done_ || socket_)
        return;
    timer_.stop();
    nextAttempt_.stop();
    for (const auto& attempt : std::as_const(attempts_)) {
        if (attempt.first == socket)
            continue;
        attempt.first->disconnect(this);
        attempt.first->abort();
        attempt.first->deleteLater();
    }
    attempts_.clear();
    socket->disconnect(this);
    socket_ = socket;
    socketAddress_ = index;

    ConnectFacts facts;
    facts.address = addresses_.at(index).toString();
    facts.port = port_;
    facts.ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    result_.connect = facts;
    QString text =
        endpointText(addresses_.at(index), port_) + QStringLiteral(" in ") + formatMs(facts.ms);
    QStringList failed;
    for (const ConnectFailure& f : std::as_const(result_.connectFailed))
        failed << endpointText(QHostAddress(f.address), f.port) + QLatin1Char(' ') + f.code;
    if (!failed.isEmpty())
        text += QStringLiteral(" (not reached: ") + failed.join(QStringLiteral(", ")) +
                QLatin1Char(')');
    report(QStringLiteral("Connect"), text);
    if (!https_) {
        sendRequest();
        return;
    }
    connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Completes the handshake to read the whole certificate story; nothing
        // is sent over a connection that failed verification.
        sslErrors_ = errors;
        socket_->ignoreSslErrors();
    });
    // Because the errors were ignored, encrypted still follows a failed verification, and
    // onEncrypted finds the full list in sslErrors_.
    connect(socket_, &QSslSocket::encrypted, this, &SourceCheck::onEncrypted);
    connect(socket_, &QSslSocket::errorOccurred, this, &SourceCheck::onTlsError);
    step_ = QStringLiteral("TLS");
    armTimer([this] {
        const QString why = QStringLiteral("TLS handshake got no answer within ") +
                            secondsText(settings_.stepTimeoutMs);
        report(QStringLiteral("TLS"), why);
        logExchange(nullptr, why);
        finish(resultTimeout, QStringLiteral("tls.timeout"), why);
    });
    socket_->startClientEncryption();
}

// A failed address is dropped and recorded. If untried addresses remain, the next is dialled at
// once. The check ends only when none remain and no attempt is pending, with this last failure's
// code and wording: tcp.timeout ends as a timeout, every other code as refused.
void SourceCheck::onAttemptFailed(QSslSocket* socket, int index) {
    if (done_ || socket_)
        return;
    const QString code = connectErrorCode(socket->error());
    const QString reason = socket->errorString();
    for (qsizetype i = 0; i < attempts_.size(); ++i)
        if (attempts_.at(i).first == socket)
            attempts_.removeAt(i);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    result_.connectFailed << ConnectFailure{addresses_.at(index).toString(), port_, code};

    if (nextAddress_ < addresses_.size()) {
        startAttempt(); // at once: no need to wait for the failed one
        return;
    }
    if (!attempts_.isEmpty())
        return; // another address may still answer

    const QString where = endpointText(addresses_.at(index), port_);
    QString why;
    if (code == QLatin1String("tcp.refused")) {
        report(QStringLiteral("Connect"), QStringLiteral("refused by ") + where);
        why = QStringLiteral("connection refused by ") + where;
    } else if (code == QLatin1String("tcp.timeout")) {
        report(QStringLiteral("Connect"), QStringLiteral("no answer from ") + where);
        why = QStringLiteral("connection to ") + where + QStringLiteral(" timed out");
    } else {
        report(QStringLiteral("Connect"), where + QStringLiteral(": ") + reason);
        why = where + QStringLiteral(": ") + reason;
    }
    logExchange(nullptr, why);
    finish(code == QLatin1String("tcp.timeout") ? resultTimeout : resultRefused, code, why);
}

// One limit for the whole step: every address still being tried failed.
void SourceCheck::onConnectTimeout() {
    QStringList where;
    // Each attempt still pending when the limit fires is recorded as tcp.timeout; earlier failures
    // are already in connectFailed.
    for (const auto& attempt : std::as_const(attempts_)) {
        const QHostAddress& address = addresses_.at(attempt.second);
        result_.connectFailed << ConnectFailure{address.toString(), port_,
                                                QStringLiteral("tcp.timeout")};
        where << endpointText(address, port_);
    }
    const QString why = QStringLiteral("no answer from ") + where.join(QStringLiteral(", ")) +
                        QStringLiteral(" within ") + secondsText(settings_.stepTimeoutMs);
    report(QStringLiteral("Connect"), why);
    logExchange(nullptr, QStringLiteral("connection: ") + why);
    finish(resultTimeout, QStringLiteral("tcp.timeout"), QStringLiteral("connection: ") + why);
}

// The handshake itself failed, so no certificate facts are recorded.
void SourceCheck::onTlsError() {
    if (done_)
        return;
    const QString why = QStringLiteral("handshake failed: ") + socket_->errorString();
    report(QStringLiteral("TLS"), why);
    logExchange(nullptr, QStringLiteral("TLS ") + why);
    finish(resultTls, QStringLiteral("tls.handshake"), why);
}

void SourceCheck::onEncrypted() {
    if (done_)
        return;
    timer_.stop();
    TlsFacts tls;
    // Covers the handshake only, since armTimer restarted clock_ when TLS began. daysLeft is
    // counted against the current UTC time.
    tls.ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    tls.protocol = protocolName(socket_->sessionProtocol());
    const QSslCertificate cert = socket_->peerCertificate();
    tls.subject = distinguishedName(cert, true);
    tls.issuer = distinguishedName(cert, false);
    const auto alternatives = cert.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
        tls.names << it.value();
    tls.notAfter = cert.expiryDate().toUTC();
    tls.daysLeft = daysLeftUntil(tls.notAfter, QDateTime::currentDateTimeUtc());
    for (const QSslError& e : std::as_const(sslErrors_)) {
        tls.errors << plainSslError(e, host_, cert);
        tls.errorCodes << sslErrorCode(e);
    }
    // Several errors can give the same wording or code; each is kept once.
    tls.errors.removeDuplicates();
    tls.errorCodes.removeDuplicates();
    result_.tls = tls;

    QString text =
        tls.protocol + QStringLiteral("; subject ") + tls.subject + QStringLiteral("; issuer ") +
        tls.issuer + QStringLiteral("; names ") +
        (tls.names.isEmpty() ? QStringLiteral("(none)") : tls.names.join(QStringLiteral(", "))) +
        QStringLiteral("; expires ") + tls.notAfter.toString(QStringLiteral("yyyy-MM-dd")) +
        QStringLiteral(" (%1 days left)").arg(tls.daysLeft);
    if (!tls.errors.isEmpty())
        text += QStringLiteral("; NOT TRUSTED: ") + tls.errors.join(QStringLiteral("; "));
    report(QStringLiteral("TLS"), text);
    // After the certificate facts are recorded, any verification error ends the check as tls with
    // the first error's code, and no request is sent.
    if (!tls.errors.isEmpty()) {
        logExchange(nullptr, QStringLiteral("nothing sent: the certificate failed verification: ") +
                                 tls.errors.join(QStringLiteral("; ")));
        finish(resultTls, tls.errorCodes.value(0), tls.errors.join(QStringLiteral("; ")));
        return;
    }
    sendRequest();
}

void SourceCheck::sendRequest() {
    step_ = QStringLiteral("HTTP");
    // The handshake handlers are dropped first, so from here on a socket error counts as the end
    // of the answer.
    socket_->disconnect(this);
    connect(socket_, &QSslSocket::readyRead, this, &SourceCheck::onAnswerBytes);
    connect(socket_, &QSslSocket::disconnected, this, &SourceCheck::onAnswerClosed);
    connect(socket_, &QSslSocket::errorOccurred, this, &SourceCheck::onAnswerClosed);
    armTimer([this] {
        failHttp(resultTimeout, QStringLiteral("http.timeout"),
                 QStringLiteral("no answer to GET ") + displayUrl(url_) +
                     QStringLiteral(" within ") + secondsText(settings_.stepTimeoutMs));
    });
    requestHead_ = httpRequestHead("GET", url_, {{"User-Agent", userAgent()}, {"Accept", "*/*"}});
    socket_->write(requestHead_);
    // Bytes already buffered raise no further readyRead, so they are read now.
    if (socket_->bytesAvailable() > 0)
        onAnswerBytes();
}

void SourceCheck::onAnswerBytes() {
    while (!done_ && socket_ && socket_->bytesAvailable() > 0) {
        // Reads at most 16 KiB at a time until the head is complete, malformed or too large;
        // whatever follows the head is never read.
        switch (reader_.feed(socket_->read(qint64{16} * 1024))) {
        case HttpHeadReader::NeedMore:
            continue;
        case HttpHeadReader::Complete:
            onHead();
            return;
        case HttpHeadReader::Malformed:
            failHttp(resultHttp, QStringLiteral("http.malformed"),
                     QStringLiteral("GET ") + displayUrl(url_) +
                         QStringLiteral(": the answer is not HTTP"));
            return;
        case HttpHeadReader::TooLarge:
            failHttp(resultHttp, QStringLiteral("http.head_too_large"),
                     QStringLiteral("GET ") + displayUrl(url_) +
                         QStringLiteral(": the answer's head is larger than %1 KiB")
                             .arg(HttpHeadReader::defaultMaxBytes / 1024));
            return;
        }
    }
}

void SourceCheck::onAnswerClosed() {
    if (done_ || !socket_)
        return;
    // Bytes that arrived before the close may still complete the head, so they are fed first. It
    // is a closed-early failure only if that did not end the check.
    onAnswerBytes(); // what came before the end
    if (done_)
        return;
    failHttp(resultHttp, QStringLiteral("http.closed"),
             QStringLiteral("GET ") + displayUrl(url_) +
                 QStringLiteral(": the connection was closed before a complete answer"));
}

void SourceCheck::failHttp(const QString& result, const QString& code, const QString& why) {
    report(QStringLiteral("HTTP"), why);
    logExchange(nullptr, why);
    finish(result, code, why);
}

void SourceCheck::onHead() {
    const qint64 ms = clock_.elapsed();
    const HttpHead& head = reader_.head();
    // The sockets close at once; the facts below come from the head alone.
    closeSockets(); // the body is never read
    logExchange(&head, QString());

    HttpFacts http;
    http.status = head.status;
    http.reason = QString::fromUtf8(head.reason);
    http.server = QString::fromUtf8(head.value("Server"));
    const QByteArray location = head.value("Location");
    // Location is resolved against url_, so a relative "/login" becomes an absolute URL on the
    // same host.
    const QUrl target = location.isEmpty() ? QUrl() : url_.resolved(QUrl::fromEncoded(location));
    if (!location.isEmpty())
        http.location = displayUrl(target);
    for (const QByteArray& scheme : authenticationSchemes(head))
        http.authSchemes << QString::fromLatin1(scheme);
    http.ms = ms;
    result_.http = http;

    QString text = QString::number(http.status) + QLatin1Char(' ') + http.reason;
    if (!http.server.isEmpty())
        text += QStringLiteral("; Server ") + http.server;
    if (!http.location.isEmpty())
        text += QStringLiteral("; redirects to ") + http.location;
    if (!http.authSchemes.isEmpty())
        text += QStringLiteral("; asks for sign-in (") +
                http.authSchemes.join(QStringLiteral(", ")) + QStringLiteral("), not answered");
    text += QStringLiteral("; ") + formatMs(double(ms));
    report(QStringLiteral("HTTP"), text);

    // A hop hands its target to its parent. The top-level SaaS check with a discovery log starts a
    // chain of up to four hops, which runs on after finish().
    if (hop_)
        nextHop_ = target;
    else if (settings_.discovery && result_.source.isSaas() && target.isValid()) {
        hopsLeft_ = discoveryHops;
        discover(target);
    }

    // Any status below 500, including redirects and 4xx, is ok for the check; 5xx becomes
    // http.server_error.
    if (http.status >= 500)
        finish(resultHttp, QStringLiteral("http.server_error"),
               QStringLiteral("server error %1 %2").arg(http.status).arg(http.reason));
    else
        finish(resultOk, QString(), QString());
}

// The exchanges of a BIMcloud SaaS source (and of every hop of its redirect
// chain) for the debug folder.
void SourceCheck::logExchange(const HttpHead* head, const QString& error) {
    // Hops log every step, since their failures appear nowhere else; the top-level check logs only
    // its HTTP step. An exchange without a head is logged with status 0 and the error text.
    if (!settings_.discovery || !result_.source.isSaas())
        return;
    if (!hop_ && step_ != QLatin1String("HTTP"))
        return; // the source's own record tells what happened before
    DiscoveryLog::Headers responseHeaders;
    if (head)
        responseHeaders = head->headers;
    settings_.discovery->append(result_.source.displayName(), QStringLiteral("GET"),
                                displayUrl(url_), headersOf(requestHead_), head ? head->status : 0,
                                head ? QString::fromUtf8(head->reason) : QString(), responseHeaders,
                                error);
}

// Follows a redirect chain for the debug folder only: each hop a fresh
// exchange of its own (verified TLS, no cookies or credentials), that does
// not change the source's result.
void SourceCheck::discover(const QUrl& url) {
    // hopsLeft_ is counted down even for a skipped URL. An invalid target or one without a host
    // ends the chain.
    if (hopsLeft_-- <= 0 || !url.isValid() || url.host().isEmpty())
        return;
    // The hop gets the same settings but is constructed with hop_ true, so it never audits,
    // reports or starts discovery of its own.
    hopCheck_ = new SourceCheck(result_.source, url, settings_, this);
    connect(hopCheck_, &SourceCheck::finished, this, &SourceCheck::onHopFinished);
    hopCheck_->start();
}

void SourceCheck::onHopFinished() {
    // The hop is detached and deleted later because this runs inside its finished signal. Its
    // redirect target starts the next hop; if none starts and this check is done, finished() is
    // emitted now.
    SourceCheck* hop = hopCheck_;
    hopCheck_ = nullptr;
    const QUrl next = hop->nextHop_;
    hop->deleteLater();
    if (next.isValid())
        discover(next);
    if (!hopCheck_ && done_)
        Q_EMIT finished();
}
