/*
 * Turns one source's findings into its record in the audit document. sourceRecordJson writes the
 * source's identity and result first, then one object for each step that ran (dns, connect,
 * connect_failed, tls, http), and hands the manager's findings to managerRecordJson, which nests
 * its user, inventory and modules. A missing optional key means the step did not run or the value
 * was empty or zero. The small helpers keep times in UTC, milliseconds at two decimals, and URLs
 * free of user info, query and fragment.
 */
#include "collector/SourceResult.h"

#include <QJsonArray>
#include <QTimeZone>

namespace {

// Qt::ISODate on a UTC time gives the same form for every record, ending in "Z", whatever the
// machine's time zone.
QString utc(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODate);
}

// Keeps two decimals: 3.14159 ms becomes 314.159, then 314, then 3.14.
double rounded(double ms) {
    return static_cast<double>(qRound64(ms * 100)) / 100.0;
}

} // namespace

// Integer division truncates toward zero, so a negative span is divided with its magnitude rounded
// up to keep the result rounded down. For example, 86399 s left gives 0, and 1 s past notAfter
// gives -((1 + 86399) / 86400) = -1.
qint64 daysLeftUntil(const QDateTime& notAfter, const QDateTime& now) {
    const qint64 seconds = now.secsTo(notAfter);
    constexpr qint64 day = 86400;
    return seconds >= 0 ? seconds / day : -((-seconds + day - 1) / day);
}

// Scheme, host, port and path stay; a password in the URL never reaches the record.
QString displayUrl(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

namespace {

QJsonObject managerRecordJson(const ManagerFacts& m) {
    QJsonObject o{{QStringLiteral("transport"), m.transport},
                  {QStringLiteral("signed_in"), m.signedIn},
                  {QStringLiteral("ms"), m.ms}};
    if (!m.signinMethod.isEmpty())
        o.insert(QStringLiteral("signin_method"), m.signinMethod);
    if (!m.notTried.isEmpty())
        o.insert(QStringLiteral("not_signed_in"), m.notTried);
    // The error object appears when either part is known; the other part is then written as an
    // empty string.
    if (!m.errorCode.isEmpty() || !m.errorDescription.isEmpty())
        o.insert(QStringLiteral("error"),
                 QJsonObject{{QStringLiteral("code"), m.errorCode},
                             {QStringLiteral("description"), m.errorDescription}});
    if (m.refreshes > 0)
        o.insert(QStringLiteral("refreshes"), m.refreshes);
    if (m.retries > 0)
        o.insert(QStringLiteral("retries"), m.retries);
    if (m.user) {
        QJsonObject u{{QStringLiteral("id"), m.user->id},
                      {QStringLiteral("username"), m.user->username},
                      {QStringLiteral("name"), m.user->name},
                      {QStringLiteral("directory_service"), m.user->directoryService}};
        if (m.user->active)
            u.insert(QStringLiteral("active"), *m.user->active);
        o.insert(QStringLiteral("user"), u);
    }
    // The inventory is written only for a signed-in user the manager described, so a failed
    // sign-in has no zero counts that could be mistaken for an empty manager.
    if (m.signedIn && m.user) {
        QJsonObject byType;
        for (auto it = m.byType.cbegin(); it != m.byType.cend(); ++it)
            byType.insert(it.key(), it.value());
        QJsonObject inv{{QStringLiteral("complete"), m.inventoryComplete},
                        {QStringLiteral("resources"), m.resources},
                        {QStringLiteral("pages"), m.pages},
                        {QStringLiteral("by_type"), byType}};
        // The newest modification is held as milliseconds since the epoch and written in the same
        // UTC form as the other times.
        if (m.newestModifiedMs)
            inv.insert(QStringLiteral("newest_modified"),
                       utc(QDateTime::fromMSecsSinceEpoch(*m.newestModifiedMs, Qt::UTC)));
        o.insert(QStringLiteral("inventory"), inv);
    }
    // Modules are written only once the inventory is complete: "found" counts the distinct module
    // ids, and "checked" lists only the ones looked at, with "truncated" saying whether some were
    // left out.
    if (m.inventoryComplete) {
        QJsonArray modules;
        for (const ManagerModule& mod : m.modules) {
            QJsonObject x{{QStringLiteral("id"), mod.id},
                          {QStringLiteral("name"), mod.name},
                          {QStringLiteral("address"), mod.address}};
            // "reached" is left out for a module that was not checked, so a missing key is not
            // read as false.
            if (mod.reached)
                x.insert(QStringLiteral("reached"), *mod.reached);
            if (!mod.code.isEmpty())
                x.insert(QStringLiteral("code"), mod.code);
            modules.append(x);
        }
        o.insert(QStringLiteral("modules"),
                 QJsonObject{{QStringLiteral("found"), qint64(m.modulesFound)},
                             {QStringLiteral("truncated"), m.modulesTruncated},
                             {QStringLiteral("checked"), modules}});
    }
    return o;
}

} // namespace

QJsonObject sourceRecordJson(const SourceResult& r) {
    // "port" is null unless the source gives a positive port, and both URLs pass through
    // displayUrl.
    QJsonObject o{
        {QStringLiteral("source_type"), r.source.sourceType},
        {QStringLiteral("client_code"), r.source.clientCode},
        {QStringLiteral("instance_code"), r.source.instanceCode},
        {QStringLiteral("url"), displayUrl(QUrl(r.source.url))},
        {QStringLiteral("port"), r.source.port > 0 ? QJsonValue(r.source.port) : QJsonValue()},
        {QStringLiteral("checked_url"), displayUrl(r.source.checkedUrl())},
        {QStringLiteral("result"), r.result},
    };
    if (!r.detail.isEmpty())
        o.insert(QStringLiteral("detail"), r.detail);
    if (!r.code.isEmpty())
        o.insert(QStringLiteral("code"), r.code);
    // The dns and http times are whole milliseconds, while the connect and tls times keep two
    // decimals through rounded.
    if (r.dns)
        o.insert(QStringLiteral("dns"), QJsonObject{{QStringLiteral("addresses"),
                                                     QJsonArray::fromStringList(r.dns->addresses)},
                                                    {QStringLiteral("ms"), r.dns->ms}});
    if (r.connect)
        o.insert(QStringLiteral("connect"),
                 QJsonObject{{QStringLiteral("address"), r.connect->address},
                             {QStringLiteral("port"), r.connect->port},
                             {QStringLiteral("ms"), rounded(r.connect->ms)}});
    // Failed addresses are listed even when another address of the name connected.
    if (!r.connectFailed.isEmpty()) {
        QJsonArray failed;
        for (const ConnectFailure& f : r.connectFailed)
            failed.append(QJsonObject{{QStringLiteral("address"), f.address},
                                      {QStringLiteral("port"), f.port},
                                      {QStringLiteral("code"), f.code}});
        o.insert(QStringLiteral("connect_failed"), failed);
    }
    // "verified" is not stored; it is true exactly when the list of verification errors is empty.
    if (r.tls)
        o.insert(QStringLiteral("tls"),
                 QJsonObject{
                     {QStringLiteral("protocol"), r.tls->protocol},
                     {QStringLiteral("subject"), r.tls->subject},
                     {QStringLiteral("issuer"), r.tls->issuer},
                     {QStringLiteral("names"), QJsonArray::fromStringList(r.tls->names)},
                     {QStringLiteral("not_after"), utc(r.tls->notAfter)},
                     {QStringLiteral("days_left"), r.tls->daysLeft},
                     {QStringLiteral("verified"), r.tls->errors.isEmpty()},
                     {QStringLiteral("errors"), QJsonArray::fromStringList(r.tls->errors)},
                     {QStringLiteral("error_codes"), QJsonArray::fromStringList(r.tls->errorCodes)},
                     {QStringLiteral("ms"), rounded(r.tls->ms)}});
    if (r.http) {
        QJsonObject h{{QStringLiteral("status"), r.http->status},
                      {QStringLiteral("reason"), r.http->reason},
                      {QStringLiteral("server"), r.http->server},
                      {QStringLiteral("ms"), r.http->ms}};
        if (!r.http->location.isEmpty())
            h.insert(QStringLiteral("location"), r.http->location);
        if (!r.http->authSchemes.isEmpty())
            h.insert(QStringLiteral("auth_schemes"),
                     QJsonArray::fromStringList(r.http->authSchemes));
        o.insert(QStringLiteral("http"), h);
    }
    if (r.manager)
        o.insert(QStringLiteral("manager"), managerRecordJson(*r.manager));
    return o;
}
