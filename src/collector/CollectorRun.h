#pragma once

#include "collector/AuditConfig.h"
#include "collector/AuthorizationStore.h"
#include "collector/BrowserOpener.h"
#include "collector/CollectorOptions.h"
#include "collector/ConnectTo.h"
#include "collector/Delivery.h"
#include "collector/DiscoveryLog.h"
#include "collector/ManagerAudit.h"
#include "collector/RunRecord.h"
#include "collector/SaasAudit.h"
#include "collector/SourceResult.h"
#include "collector/Spool.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QTimer>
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
    // The SaaS sign-in's tools: the desktop's opener of a page in the browser,
    // the keychain tool and the System keychain that keeps root's (scheduled)
    // runs' authorisations; a user's runs use the login keychain.
    QString browserOpener;
    QString keychainTool;
    QString systemKeychain;
    ConnectToMap connectTo;                  // a test build's loopback map; empty in a real run
    std::function<void(const QString&)> out; // one line (without its line feed) to standard output
    std::function<void(const QString&)> err; // one line to standard error
};

// One run of the collector: check the configuration and the token, audit the
// sources concurrently, then deliver the spooled audits and the new one, in
// that order, spooling what cannot be delivered. The checks end by the run's
// deadline less the delivery timeout, the delivery by the delivery timeout.
// A run that audited ends its output with one summary line. finished()
// carries the exit status (CollectorExit).
class CollectorRun : public QObject {
    Q_OBJECT
  public:
    CollectorRun(const CollectorOptions& options, const CollectorEnvironment& environment,
                 QObject* parent = nullptr);
    ~CollectorRun() override;

    // Starts the run; finished() follows, possibly before start() returns.
    void start();
    // Stops the run for a signal ("SIGTERM", "SIGINT", "SIGHUP"): unfinished
    // checks end as "timeout", a delivery in flight is abandoned, and the
    // audit is spooled (printed only, in a dry run) before finished().
    void interrupt(const QString& signalName);

    // What the run's record says of its audit (RunRecord.h): what became of
    // it, its id and the sources per result class; all empty before an audit
    // was made. The times, exit status and meaning are the caller's.
    RunRecord record() const;

  Q_SIGNALS:
    void finished(int exitStatus);

  private:
    enum class Phase { Idle, Checking, Delivering, Ended };

    int prepare();
    void prepareSaas();
    int readCaFile();
    void startNextChecks();
    void onCheckFinished(int index);
    void cutChecks(const QString& code, const QString& unfinished, const QString& unstarted);
    void finishChecks();
    void startDelivery();
    void takeSpooledAudits();
    void deliverNext();
    void onDelivered(const DeliveryOutcome& outcome);
    void keepSpooledAndStop(const QString& why);
    void spoolCurrentAndEnd(int exitStatus, const QString& why);
    void finishRun(int exitStatus);
    void end(int exitStatus);

    CollectorOptions options_;
    CollectorEnvironment env_;
    AuditConfig config_;
    QByteArray token_;
    QSslConfiguration ssl_;
    IngestProxy proxy_; // the way of the delivery; the checks always go direct
    std::unique_ptr<Spool> spool_;
    std::unique_ptr<DiscoveryLog> discovery_;
    ManagerSettings manager_; // the sign-in and audit of every source
    SaasSettings saas_;       // the sign-in of SaaS tenants
    std::unique_ptr<AuthorizationStore> authorizations_;
    std::unique_ptr<BrowserOpener> opener_;

    Phase phase_ = Phase::Idle;
    QElapsedTimer clock_;
    QDateTime startedAt_;
    QTimer checksDeadline_;
    QString interruptedBy_; // "deadline" or the signal's name; empty while uninterrupted
    QList<SourceCheck*> checks_;
    QList<std::optional<SourceResult>> results_;
    int nextCheck_ = 0;
    int running_ = 0;
    int finishedChecks_ = 0;
    bool cutting_ = false;

    std::unique_ptr<SpoolDeliveryLock> spoolLock_;
    QStringList spooled_; // spooled audits still to deliver, oldest first
    QString delivering_;  // the spooled file in delivery; empty for the new audit
    QByteArray currentAudit_;
    QByteArray currentKey_;
    QString currentDelivery_; // what became of the new audit: delivered, spooled or lost
    Delivery* delivery_ = nullptr;
    QTimer deliveryGuard_;

    // What the summary line counts, in audits.
    int delivered_ = 0;
    int spooledCount_ = 0;
    int lost_ = 0;
};
