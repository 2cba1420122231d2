#pragma once

#include "collector/ManagerApiInventory.h"
#include "collector/ManagerCall.h"
#include "collector/SourceResult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QTimer>
#include <functional>

class SourceCheck;

struct ManagerSettings {
    int callTimeoutMs = 10000; // each call, and each module's reach step
    int retries = 3;           // of a call that met 503 or a network error
    int retryDelayMs = 2000;   // the first pause; it doubles with every retry
    int maxModules = 8;        // server modules looked up and checked
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QProcessEnvironment variables; // where the password's variable is read
    ManagerApiInventory::Limits inventory;
    const ConnectToMap* connectTo = nullptr; // a test build's loopback map, or none
};

// Signs in to the manager of one local source (the password grant, our client
// id, the password from the variable that the source names) and audits it
// through the documented calls only: the service user's own record
// (get-user), the inventory (get-resources-by-criterion, paged, counted,
// nothing kept per resource), then the server modules the resources point to
// (get-resource) and whether this machine reaches each. A 401 invalid_token
// is answered by the refresh grant once; 503 and network errors are retried
// with the doubling pause. The password goes only in the body of the token
// request to the source's own address; no redirect is followed.
class ManagerAudit : public QObject {
    Q_OBJECT
  public:
    ManagerAudit(const AuditSource& source, const ManagerSettings& settings,
                 QObject* parent = nullptr);
    ~ManagerAudit() override;

    void start();
    // Starts with tokens the caller got (a SaaS tenant's sign-in): the audit
    // without the password grant.
    void startSignedIn(const ManagerApi::Token& token);
    // Ends the audit where it is (the run's deadline, a signal).
    void stop();

    // The tokens in use: those of the sign-in, or of its last renewal.
    const ManagerApi::Token& token() const { return token_; }

    const ManagerFacts& facts() const { return facts_; }
    // ok, signin or api, with the code and detail of the source's record.
    const QString& result() const { return result_; }
    const QString& code() const { return code_; }
    const QString& detail() const { return detail_; }

  Q_SIGNALS:
    void lineReady(const QString& step, const QString& text);
    // Each call as it ended (after the time it took), for a debug record.
    void exchanged(const ManagerRequest& request, const ManagerAnswer& answer, qint64 ms);
    void finished();

  private:
    using Answered = std::function<void(const ManagerAnswer&)>;
    // A call in flight, as it was asked for.
    struct Pending {
        ManagerRequest request;
        bool bearer = false;
        Answered onAnswer;
        int attempt = 0;
        bool refreshed = false;
    };

    void call(const ManagerRequest& request, bool bearer, Answered onAnswer, int attempt = 0,
              bool refreshed = false);
    void onCallDone(const Pending& pending, const ManagerAnswer& answer);
    void retryLater(const ManagerRequest& request, bool bearer, Answered onAnswer, int attempt,
                    bool refreshed, const QString& why);
    void refreshThen(std::function<void()> again);
    void onToken(const ManagerAnswer& answer);
    void getUser();
    void nextPage();
    void nextModule();
    void checkReach(ManagerModule module);
    void failApi(const QString& code, const QString& detail);
    void failAnswer(const QString& call, const ManagerAnswer& answer);
    void end(const QString& result, const QString& code, const QString& detail);

    AuditSource source_;
    ManagerSettings settings_;
    QUrl base_;
    QByteArray password_;
    ManagerApi::Token token_;
    ManagerFacts facts_;
    QString result_;
    QString code_;
    QString detail_;
    bool ended_ = false;
    QElapsedTimer clock_;
    QTimer pause_;
    ManagerCall* call_ = nullptr;
    SourceCheck* reach_ = nullptr;
    std::unique_ptr<ManagerApiInventory> inventory_;
    QStringList moduleIds_;
    qsizetype nextModule_ = 0;
};
