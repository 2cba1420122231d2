#pragma once

#include "collector/AuditConfig.h"
#include "collector/ManagerApi.h"

#include <QMap>

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <optional>

// What the checks of one source found. A step that did not run has no value.
struct DnsFacts {
    QStringList addresses;
    qint64 ms = 0;
};

struct ConnectFacts {
    QString address;
    int port = 0;
    double ms = 0;
};

// An address of the name that could not be connected to, and why
// (tcp.refused, tcp.timeout, tcp.unreachable or tcp.error).
struct ConnectFailure {
    QString address;
    int port = 0;
    QString code;
};

struct TlsFacts {
    QString protocol;
    QString subject;
    QString issuer;
    QStringList names;
    QDateTime notAfter;
    qint64 daysLeft = 0;    // whole days to notAfter, rounded down: negative once expired
    QStringList errors;     // verification errors, in plain words; empty when trusted
    QStringList errorCodes; // their stable codes (tls.expired, ...), without repeats
    double ms = 0;
};

struct HttpFacts {
    int status = 0;
    QString reason;
    QString server;
    QString location;        // redirect target without its query or fragment
    QStringList authSchemes; // what a WWW-Authenticate field offered; never answered
    qint64 ms = 0;
};

// The classes of an audited source, worst step first found.
inline const QString resultOk = QStringLiteral("ok");
inline const QString resultDns = QStringLiteral("dns");
inline const QString resultRefused = QStringLiteral("refused");
inline const QString resultTimeout = QStringLiteral("timeout");
inline const QString resultTls = QStringLiteral("tls");
inline const QString resultHttp = QStringLiteral("http");
// After the outside checks of a local source: the manager refused the sign-in
// (signin), or what answers is not the manager API or answers it wrongly (api).
inline const QString resultSignin = QStringLiteral("signin");
inline const QString resultApi = QStringLiteral("api");
// A SaaS tenant that this run cannot sign in to without a person at the
// machine: no authorisation kept for it, or one it no longer accepts.
inline const QString resultSigninNeeded = QStringLiteral("signin_needed");

// A server module that the manager's resources point to.
struct ManagerModule {
    QString id;
    QString name;
    QString address;             // the first of its connection addresses, placeholders filled in
    std::optional<bool> reached; // connect (and verified TLS) from this machine; none: not checked
    QString code;                // why not reached or not read
};

// What the sign-in to a source's manager and its audit found.
struct ManagerFacts {
    QString transport; // "http" or "https": the way the password went
    bool signedIn = false;
    // How a SaaS tenant was signed in to: "kept_authorisation" or "browser";
    // empty for local sources (the password grant).
    QString signinMethod;
    // Why no sign-in was tried: "no_password" (a local source without a
    // password), "no_authorisation" (a SaaS tenant, signin_needed).
    QString notTried;
    QString errorCode; // the manager's error of a refused sign-in or failed call
    QString errorDescription;
    std::optional<ManagerApi::User> user;
    bool inventoryComplete = false;
    qint64 resources = 0;
    int pages = 0;
    QMap<QString, qint64> byType;
    std::optional<qint64> newestModifiedMs;
    qsizetype modulesFound = 0; // distinct module ids the resources name (kept ones)
    bool modulesTruncated = false;
    QList<ManagerModule> modules; // the ones looked at, at most a few
    int refreshes = 0;
    int retries = 0;
    qint64 ms = 0;
};

struct SourceResult {
    AuditSource source;
    QString result; // one of the classes above
    QString detail; // why, when the result is not ok
    QString code;   // a stable code of why (e.g. "tls.expired"), when the result is not ok
    std::optional<DnsFacts> dns;
    std::optional<ConnectFacts> connect;
    QList<ConnectFailure> connectFailed; // every address that failed, also when another connected
    std::optional<TlsFacts> tls;
    std::optional<HttpFacts> http;
    std::optional<ManagerFacts> manager;
};

// Whole days from now to notAfter, rounded down (-1 on the day after it).
qint64 daysLeftUntil(const QDateTime& notAfter, const QDateTime& now);

// The source's record in the audit document.
QJsonObject sourceRecordJson(const SourceResult& r);

// A URL as it may be shown and recorded: no user name, password, query or fragment.
QString displayUrl(const QUrl& url);
