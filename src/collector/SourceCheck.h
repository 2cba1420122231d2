#pragma once

#include "collector/SourceResult.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <optional>

class DiscoveryLog;
class QNetworkAccessManager;
class QNetworkReply;
class QSslSocket;

struct CheckSettings {
    int stepTimeoutMs = 10000;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QNetworkAccessManager* network = nullptr;
    const DiscoveryLog* discovery = nullptr; // BIMcloud SaaS exchanges go here when set
};

// Audits one source, step by step, each step under its own time limit:
// resolve the host, connect to the port, complete TLS for https (verified
// against the trusted authorities, the certificate's facts kept either way),
// then request the base URL once without following redirects. The first step
// that fails decides the result and ends the check. Each finished step is
// reported as one readable line.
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

  private Q_SLOTS:
    // Connected by name: the lookup's result is posted to this object's
    // thread through a signal, which thread checkers can follow.
    void onLookedUp(const QHostInfo& info);

  private:
    void report(const QString& step, const QString& text);
    void finish(const QString& result, const QString& detail);
    void armTimer(std::function<void()> onTimeout);

    void connectTo(int index);
    void onConnected();
    void onSocketError();
    void onEncrypted();
    void requestBaseUrl();
    void onReply();
    void discover(const QUrl& url, int hopsLeft);

    SourceResult result_;
    CheckSettings settings_;
    QUrl url_;
    QString host_;
    int port_ = 0;
    bool https_ = false;
    bool done_ = false;
    QString step_ = QStringLiteral("DNS"); // the step in progress

    QTimer timer_;
    QElapsedTimer clock_;
    int lookupId_ = -1;
    QList<QHostAddress> addresses_;
    int addressIndex_ = 0;
    QSslSocket* socket_ = nullptr;
    QList<QSslError> sslErrors_;
    QPointer<QNetworkReply> reply_;
    int pendingDiscovery_ = 0;
};
