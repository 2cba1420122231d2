#pragma once

#include "collector/AuditConfig.h"
#include "collector/CollectorOptions.h"
#include "collector/Delivery.h"
#include "collector/DiscoveryLog.h"
#include "collector/SourceResult.h"
#include "collector/Spool.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <functional>
#include <memory>
#include <optional>

class SourceCheck;

// What the collector takes from the machine it runs on.
struct CollectorEnvironment {
    QString root = QStringLiteral("/");
    QString home;
    bool asRoot = false;
    QProcessEnvironment variables;
    QString hostName;
    std::function<void(const QString&)> out; // one line (without its line feed) to standard output
    std::function<void(const QString&)> err; // one line to standard error
};

// One run of the collector: check the configuration and the token, audit the
// sources concurrently, then deliver the spooled audits and the new one, in
// that order, spooling what cannot be delivered. finished() carries the exit
// status (CollectorExit).
class CollectorRun : public QObject {
    Q_OBJECT
  public:
    CollectorRun(const CollectorOptions& options, const CollectorEnvironment& environment,
                 QObject* parent = nullptr);
    ~CollectorRun() override;

    // Starts the run; finished() follows, possibly before start() returns.
    void start();

  Q_SIGNALS:
    void finished(int exitStatus);

  private:
    int prepare();
    void startNextChecks();
    void onCheckFinished(int index);
    void deliverNext();
    void onDelivered(const DeliveryOutcome& outcome);
    void spoolCurrentAndEnd(int exitStatus, const QString& why);
    void end(int exitStatus);

    CollectorOptions options_;
    CollectorEnvironment env_;
    AuditConfig config_;
    QByteArray token_;
    QSslConfiguration ssl_;
    IngestProxy proxy_; // the way of the delivery; the checks always go direct
    std::unique_ptr<Spool> spool_;
    std::unique_ptr<DiscoveryLog> discovery_;
    QNetworkAccessManager network_;

    QDateTime startedAt_;
    QList<SourceCheck*> checks_;
    QList<std::optional<SourceResult>> results_;
    int nextCheck_ = 0;
    int running_ = 0;
    int finishedChecks_ = 0;

    QStringList spooled_; // spooled audits still to deliver, oldest first
    QString delivering_;  // the spooled file in delivery; empty for the new audit
    QByteArray currentAudit_;
    int deliveredSpooled_ = 0;
    Delivery* delivery_ = nullptr;
    bool ended_ = false;
};
