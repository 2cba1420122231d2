#include "collector/SourceCheck.h"

#include "collector/DiscoveryLog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCipher>
#include <QSslSocket>

namespace {

QString userAgent() {
    return QStringLiteral("ORBEL-ZEVRA-Collector/" ORBEL_VERSION);
}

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
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("certificate is not issued by a trusted authority (") +
               e.errorString() + QLatin1Char(')');
    case QSslError::CertificateRevoked:
        return QStringLiteral("certificate has been revoked");
    default:
        return e.errorString();
    }
}

QString formatMs(double ms) {
    return QString::number(ms, 'f', ms < 10 ? 1 : 0) + QStringLiteral(" ms");
}

QString secondsText(int ms) {
    return QString::number(ms / 1000.0, 'g', 3) + QStringLiteral(" s");
}

DiscoveryLog::Headers requestHeadersOf(const QNetworkRequest& request) {
    DiscoveryLog::Headers headers;
    for (const QByteArray& name : request.rawHeaderList())
        headers << qMakePair(name, request.rawHeader(name));
    return headers;
}

} // namespace

SourceCheck::SourceCheck(const AuditSource& source, const CheckSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    result_.source = source;
    url_ = source.checkedUrl();
    host_ = url_.host();
    https_ = url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    port_ = url_.port(https_ ? 443 : 80);
    timer_.setSingleShot(true);
}

SourceCheck::~SourceCheck() {
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
}

void SourceCheck::report(const QString& step, const QString& text) {
    Q_EMIT lineReady(QStringLiteral("[%1] %2: %3").arg(result_.source.displayName(), step, text));
}

void SourceCheck::armTimer(std::function<void()> onTimeout) {
    timer_.disconnect();
    connect(&timer_, &QTimer::timeout, this, std::move(onTimeout));
    timer_.start(settings_.stepTimeoutMs);
    clock_.start();
}

void SourceCheck::finish(const QString& result, const QString& detail) {
    if (done_)
        return;
    done_ = true;
    timer_.stop();
    timer_.disconnect();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
    result_.result = result;
    result_.detail = detail;
    report(QStringLiteral("Result"),
           detail.isEmpty() ? result : result + QStringLiteral(" (") + detail + QLatin1Char(')'));
    if (pendingDiscovery_ == 0)
        Q_EMIT finished();
}

void SourceCheck::stop(const QString& code, const QString& detail) {
    if (done_)
        return;
    result_.code = code;
    finish(resultTimeout, detail + QStringLiteral(" (during ") + step_ + QLatin1Char(')'));
}

void SourceCheck::start() {
    armTimer([this] {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
        const QString why =
            QStringLiteral("no answer within ") + secondsText(settings_.stepTimeoutMs);
        report(QStringLiteral("DNS"), host_ + QStringLiteral(": ") + why);
        finish(resultDns, QStringLiteral("name lookup of ") + host_ + QStringLiteral(" timed out"));
    });
    lookupId_ = QHostInfo::lookupHost(host_, this, SLOT(onLookedUp(QHostInfo)));
}

void SourceCheck::onLookedUp(const QHostInfo& info) {
    lookupId_ = -1;
    if (done_)
        return;
    timer_.stop();
    const qint64 ms = clock_.elapsed();
    addresses_ = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses_.isEmpty()) {
        const QString why = info.error() == QHostInfo::HostNotFound || addresses_.isEmpty()
                                ? QStringLiteral("host not found")
                                : info.errorString();
        report(QStringLiteral("DNS"), host_ + QStringLiteral(": ") + why);
        finish(resultDns, host_ + QStringLiteral(": ") + why);
        return;
    }
    DnsFacts dns;
    for (const QHostAddress& a : addresses_)
        dns.addresses << a.toString();
    dns.ms = ms;
    result_.dns = dns;
    report(QStringLiteral("DNS"),
           host_ + QStringLiteral(" -> ") + dns.addresses.join(QStringLiteral(", ")) +
               QStringLiteral(" (") + formatMs(double(ms)) + QLatin1Char(')'));
    connectTo(0);
}

void SourceCheck::connectTo(int index) {
    step_ = QStringLiteral("connect");
    addressIndex_ = index;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    socket_ = new QSslSocket(this);
    socket_->setSslConfiguration(settings_.ssl);
    socket_->setPeerVerifyName(host_);
    connect(socket_, &QSslSocket::connected, this, &SourceCheck::onConnected);
    connect(socket_, &QSslSocket::errorOccurred, this, &SourceCheck::onSocketError);
    armTimer([this] {
        const QString where =
            addresses_.at(addressIndex_).toString() + QLatin1Char(':') + QString::number(port_);
        if (addressIndex_ + 1 < addresses_.size()) {
            connectTo(addressIndex_ + 1);
            return;
        }
        const QString why = QStringLiteral("no answer from ") + where + QStringLiteral(" within ") +
                            secondsText(settings_.stepTimeoutMs);
        report(QStringLiteral("Connect"), why);
        finish(resultTimeout, QStringLiteral("connection ") + why);
    });
    socket_->connectToHost(addresses_.at(index), quint16(port_));
}

void SourceCheck::onConnected() {
    timer_.stop();
    ConnectFacts facts;
    facts.address = addresses_.at(addressIndex_).toString();
    facts.port = port_;
    facts.ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    result_.connect = facts;
    report(QStringLiteral("Connect"), facts.address + QLatin1Char(':') + QString::number(port_) +
                                          QStringLiteral(" in ") + formatMs(facts.ms));
    if (!https_) {
        socket_->disconnect(this);
        socket_->disconnectFromHost();
        requestBaseUrl();
        return;
    }
    connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Completes the handshake to read the whole certificate story; nothing
        // is sent over a connection that failed verification.
        sslErrors_ = errors;
        socket_->ignoreSslErrors();
    });
    connect(socket_, &QSslSocket::encrypted, this, &SourceCheck::onEncrypted);
    step_ = QStringLiteral("TLS");
    armTimer([this] {
        const QString why = QStringLiteral("TLS handshake got no answer within ") +
                            secondsText(settings_.stepTimeoutMs);
        report(QStringLiteral("TLS"), why);
        finish(resultTimeout, why);
    });
    socket_->startClientEncryption();
}

void SourceCheck::onSocketError() {
    if (done_)
        return;
    const QAbstractSocket::SocketError error = socket_->error();
    const QString where =
        addresses_.value(addressIndex_).toString() + QLatin1Char(':') + QString::number(port_);
    if (!result_.connect) {
        if (addressIndex_ + 1 < addresses_.size()) {
            connectTo(addressIndex_ + 1);
            return;
        }
        if (error == QAbstractSocket::ConnectionRefusedError) {
            report(QStringLiteral("Connect"), QStringLiteral("refused by ") + where);
            finish(resultRefused, QStringLiteral("connection refused by ") + where);
        } else if (error == QAbstractSocket::SocketTimeoutError) {
            report(QStringLiteral("Connect"), QStringLiteral("no answer from ") + where);
            finish(resultTimeout,
                   QStringLiteral("connection to ") + where + QStringLiteral(" timed out"));
        } else {
            report(QStringLiteral("Connect"),
                   where + QStringLiteral(": ") + socket_->errorString());
            finish(resultRefused, where + QStringLiteral(": ") + socket_->errorString());
        }
        return;
    }
    // Connected: the failure belongs to the TLS handshake.
    const QString why = QStringLiteral("handshake failed: ") + socket_->errorString();
    report(QStringLiteral("TLS"), why);
    finish(resultTls, why);
}

void SourceCheck::onEncrypted() {
    timer_.stop();
    TlsFacts tls;
    tls.ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    tls.protocol = protocolName(socket_->sessionProtocol());
    const QSslCertificate cert = socket_->peerCertificate();
    tls.subject = distinguishedName(cert, true);
    tls.issuer = distinguishedName(cert, false);
    const auto alternatives = cert.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
        tls.names << it.value();
    tls.notAfter = cert.expiryDate().toUTC();
    tls.daysLeft = QDateTime::currentDateTimeUtc().secsTo(tls.notAfter) / 86400;
    for (const QSslError& e : std::as_const(sslErrors_))
        tls.errors << plainSslError(e, host_, cert);
    tls.errors.removeDuplicates();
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
    if (!tls.errors.isEmpty()) {
        finish(resultTls, tls.errors.join(QStringLiteral("; ")));
        return;
    }
    socket_->disconnect(this);
    socket_->disconnectFromHost();
    requestBaseUrl();
}

void SourceCheck::requestBaseUrl() {
    step_ = QStringLiteral("HTTP");
    QNetworkRequest request(url_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setSslConfiguration(settings_.ssl);
    request.setTransferTimeout(settings_.stepTimeoutMs);
    clock_.start();
    reply_ = settings_.network->get(request);
    connect(reply_, &QNetworkReply::finished, this, &SourceCheck::onReply);
}

void SourceCheck::onReply() {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->deleteLater();
    if (done_)
        return;
    const qint64 ms = clock_.elapsed();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QString shown = displayUrl(url_);

    if (settings_.discovery && result_.source.isSaas()) {
        DiscoveryLog::Headers headers;
        for (const auto& pair : reply->rawHeaderPairs())
            headers << pair;
        settings_.discovery->append(
            result_.source.displayName(), QStringLiteral("GET"), shown,
            requestHeadersOf(reply->request()), status.toInt(),
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), headers,
            reply->errorString());
    }

    if (!status.isValid()) {
        const QNetworkReply::NetworkError error = reply->error();
        if (error == QNetworkReply::OperationCanceledError ||
            error == QNetworkReply::TimeoutError) {
            const QString why = QStringLiteral("no answer to GET ") + shown +
                                QStringLiteral(" within ") + secondsText(settings_.stepTimeoutMs);
            report(QStringLiteral("HTTP"), why);
            finish(resultTimeout, why);
        } else {
            const QString why =
                QStringLiteral("GET ") + shown + QStringLiteral(": ") + reply->errorString();
            report(QStringLiteral("HTTP"), why);
            finish(resultHttp, why);
        }
        return;
    }

    HttpFacts http;
    http.status = status.toInt();
    http.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    http.server = QString::fromUtf8(reply->rawHeader("Server"));
    const QByteArray location = reply->rawHeader("Location");
    if (!location.isEmpty())
        http.location = displayUrl(url_.resolved(QUrl::fromEncoded(location)));
    http.ms = ms;
    result_.http = http;

    QString text = QString::number(http.status) + QLatin1Char(' ') + http.reason;
    if (!http.server.isEmpty())
        text += QStringLiteral("; Server ") + http.server;
    if (!http.location.isEmpty())
        text += QStringLiteral("; redirects to ") + http.location;
    text += QStringLiteral("; ") + formatMs(double(ms));
    report(QStringLiteral("HTTP"), text);

    if (settings_.discovery && result_.source.isSaas() && !location.isEmpty())
        discover(url_.resolved(QUrl::fromEncoded(location)), 4);

    if (http.status >= 500)
        finish(resultHttp, QStringLiteral("server error %1 %2").arg(http.status).arg(http.reason));
    else
        finish(resultOk, QString());
}

// Follows a redirect chain for the debug folder only: plain GETs without
// cookies or credentials, that do not change the source's result.
void SourceCheck::discover(const QUrl& url, int hopsLeft) {
    if (hopsLeft <= 0 || !url.isValid())
        return;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setSslConfiguration(settings_.ssl);
    request.setTransferTimeout(settings_.stepTimeoutMs);
    QNetworkReply* reply = settings_.network->get(request);
    ++pendingDiscovery_;
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, hopsLeft] {
        reply->deleteLater();
        DiscoveryLog::Headers headers;
        for (const auto& pair : reply->rawHeaderPairs())
            headers << pair;
        settings_.discovery->append(
            result_.source.displayName(), QStringLiteral("GET"), displayUrl(url),
            requestHeadersOf(reply->request()),
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), headers,
            reply->errorString());
        const QByteArray location = reply->rawHeader("Location");
        if (!location.isEmpty())
            discover(url.resolved(QUrl::fromEncoded(location)), hopsLeft - 1);
        if (--pendingDiscovery_ == 0 && done_)
            Q_EMIT finished();
    });
}
