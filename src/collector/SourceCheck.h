#pragma once

#include "collector/HttpWire.h"
#include "collector/SourceResult.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <functional>
#include <memory>

class ConnectToMap;
class DiscoveryLog;
class ManagerAudit;
class SaasAudit;
struct ManagerSettings;
struct SaasSettings;
class HostLookup;
struct HostLookupResult;
class QSslSocket;

struct CheckSettings {
    int stepTimeoutMs = 10000;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    const DiscoveryLog* discovery = nullptr; // BIMcloud SaaS exchanges go here when set
    // When set, a local source whose outside checks ended ok is then signed
    // in to and audited through its manager API (ManagerAudit).
    const ManagerSettings* manager = nullptr;
    // When set too, a BIMcloud SaaS source whose outside checks ended ok is
    // then signed in to (SaasAudit) and audited the same way.
    const SaasSettings* saas = nullptr;
    const ConnectToMap* connectTo = nullptr; // a test build's loopback map, or none
};

// Audits one source, step by step, each step under a hard time limit of its
// own whatever the peer does: resolve the host; connect to the port, trying
// the name's addresses side by side (the next one 250 ms after the last or at
// once when one fails, the first connection winning) under one limit; complete
// TLS for https (verified against the trusted authorities, the certificate's
// facts kept either way); then send one GET for the base URL on that same
// connection and read the answer's head, never its body. Everything goes
// straight from this machine (no proxy); no cookie, credential or answer to an
// authentication challenge is ever sent. The first step that fails decides
// the result and ends the check. Each finished step is reported as one
// readable line.
class SourceCheck : public QObject {
    Q_OBJECT
  public:
    SourceCheck(const AuditSource& source, const CheckSettings& settings,
                QObject* parent = nullptr);
    ~SourceCheck() override;

    void start();
    // Ends a check that has not finished (the run's deadline, a signal): the
    // source gets "timeout" with code and detail, the step it was in named.
    void stop(const QString& code, const QString& detail);
    const SourceResult& result() const { return result_; }

  Q_SIGNALS:
    void lineReady(const QString& line);
    void finished();

  private:
    // One hop of the discovery of a BIMcloud SaaS redirect chain: the same
    // exchange on url, reported only to the discovery log.
    SourceCheck(const AuditSource& source, const QUrl& url, const CheckSettings& settings,
                QObject* parent);

    void report(const QString& step, const QString& text);
    void finish(const QString& result, const QString& code, const QString& detail);
    void armTimer(std::function<void()> onTimeout);
    void closeSockets();

    void onLookedUp(const HostLookupResult& found);
    void startAttempt();
    void onAttemptConnected(QSslSocket* socket, int index);
    void onAttemptFailed(QSslSocket* socket, int index);
    void onConnectTimeout();
    void onTlsError();
    void onEncrypted();
    void sendRequest();
    void onAnswerBytes();
    void onAnswerClosed();
    void onHead();
    void failHttp(const QString& result, const QString& code, const QString& why);
    void logExchange(const HttpHead* head, const QString& error);
    void discover(const QUrl& url);
    void onHopFinished();
    void startManagerAudit();

    SourceResult result_;
    CheckSettings settings_;
    QUrl url_;
    QString host_;
    int port_ = 0;
    QString dialHost_; // where the connection goes: host_ and port_ unless mapped
    quint16 dialPort_ = 0;
    bool https_ = false;
    bool hop_ = false;
    bool done_ = false;
    QString step_ = QStringLiteral("DNS"); // the step in progress

    QTimer timer_;
    QElapsedTimer clock_;
    std::unique_ptr<HostLookup> lookup_;
    QList<QHostAddress> addresses_;
    qsizetype nextAddress_ = 0;
    QTimer nextAttempt_;
    QList<QPair<QSslSocket*, int>> attempts_; // connecting, with the index of their address
    QSslSocket* socket_ = nullptr;            // the connection in use
    int socketAddress_ = -1;
    QList<QSslError> sslErrors_;
    QByteArray requestHead_;
    HttpHeadReader reader_;
    QUrl nextHop_;                    // a hop's redirect target, for the chain to go on
    SourceCheck* hopCheck_ = nullptr; // the discovery hop in flight
    int hopsLeft_ = 0;
    ManagerAudit* manager_ = nullptr; // the sign-in and audit, once started
    SaasAudit* saasAudit_ = nullptr;  // a SaaS tenant's sign-in and audit, once started
};
