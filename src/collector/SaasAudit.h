#pragma once

#include "collector/ManagerAudit.h"
#include "collector/SaasSignIn.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class AuthorizationStore;
class BrowserOpener;
class DiscoveryLog;

// What the sign-in of SaaS tenants may use in a run.
struct SaasSettings {
    bool withHead = false;                     // a person is at the machine (Run now)
    const AuthorizationStore* store = nullptr; // where refresh tokens are kept; none: not kept
    const BrowserOpener* opener = nullptr;     // with a head only; none: no browser
    const DiscoveryLog* discovery = nullptr;   // the API exchanges go here when set
    bool systemStore = false; // the store is the System keychain (root's, scheduled, runs)
    SaasSignInTiming timing;
};

// Signs in to one BIMcloud SaaS tenant and audits it as a local server is
// audited (ManagerAudit, without the password grant):
//   1. the refresh token kept for the tenant, if any, is read from the store;
//   2. SaasSignIn decides each step: the refresh grant with the kept token; or,
//      with a head only, the browser on the authorize page and the polling
//      for its code, then the code's exchange; each call is retried on 503 and
//      network errors with the doubling pause of the manager audit;
//   3. the refresh token is kept at once (a later renewal in the audit keeps
//      the newest), and one the manager no longer accepts is forgotten;
//   4. the audit of the signed-in tenant.
// A tenant that cannot be signed in to without a person (no kept
// authorisation, or one no longer valid, and no head) ends "signin_needed";
// a sign-in that was tried and failed ends "signin". Every exchange goes to
// the discovery log when there is one: method, path, status, time and the
// answer's shape, never a value.
class SaasAudit : public QObject {
    Q_OBJECT
  public:
    SaasAudit(const AuditSource& source, const ManagerSettings& manager,
              const SaasSettings& settings, QObject* parent = nullptr);
    ~SaasAudit() override;

    void start();
    void stop();

    const ManagerFacts& facts() const { return facts_; }
    const QString& result() const { return result_; }
    const QString& code() const { return code_; }
    const QString& detail() const { return detail_; }

  Q_SIGNALS:
    void lineReady(const QString& step, const QString& text);
    void finished();

  private:
    void take(const SaasSignIn::Step& step);
    void send(const SaasSignIn::Step& step, int attempt);
    void onSignInFinished();
    bool keep(const QByteArray& refreshToken);
    void logExchange(const ManagerRequest& request, const ManagerAnswer& answer, qint64 ms) const;
    void end(const QString& result, const QString& code, const QString& detail);

    AuditSource source_;
    ManagerSettings manager_;
    SaasSettings settings_;
    QUrl tenant_;
    std::unique_ptr<SaasSignIn> signIn_;
    QByteArray keptToken_; // the refresh token last kept or read
    ManagerFacts facts_;
    QString result_;
    QString code_;
    QString detail_;
    bool ended_ = false;
    QElapsedTimer clock_;
    QTimer pause_;
    ManagerCall* call_ = nullptr;
    ManagerAudit* audit_ = nullptr;
};
