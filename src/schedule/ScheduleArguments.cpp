#include "schedule/ScheduleArguments.h"

#include "config/SavedSettings.h"
#include "exec/SaasSignInItem.h"
#include "platform/ShellQuote.h"
#include "sources/SourceRules.h"

#include <QRegularExpression>
#include <QUrl>

QString timeOnlyHelperArguments(const QString& hour, const QString& minute,
                                const QString& interval) {
    return QStringLiteral("--hour ") + shellQuote(hour) + QStringLiteral(" --minute ") +
           shellQuote(minute) + QStringLiteral(" --interval-hours ") + shellQuote(interval) +
           QStringLiteral(" --time-only");
}

QByteArray saasAuthorizationsText(const QList<SaasSignIn>& signIns) {
    QByteArray text;
    for (const SaasSignIn& signIn : signIns)
        text += signIn.account.toUtf8() + ' ' + signIn.token + '\n';
    return text;
}

QStringList saasSignInAccounts(const QList<MonitoredSource>& sources) {
    QStringList accounts;
    for (const MonitoredSource& source : sources) {
        if (source.sourceType != kBimcloudSaas)
            continue;
        const QString account = saasSignInAccount(QUrl(source.url));
        if (!account.isEmpty() && !accounts.contains(account))
            accounts.append(account);
    }
    return accounts;
}

QString fullHelperArguments(const ScheduleRequest& r, const QString& passwordFile,
                            const QString& tokenFile, const QString& saasAuthorizationsFile) {
    QString saasOption;
    if (!saasAuthorizationsFile.isEmpty())
        saasOption =
            QStringLiteral(" --saas-authorizations-file ") + shellQuote(saasAuthorizationsFile);
    return QStringLiteral("--hour ") + shellQuote(r.hour) + QStringLiteral(" --minute ") +
           shellQuote(r.minute) + QStringLiteral(" --interval-hours ") + shellQuote(r.interval) +
           QStringLiteral(" --bimcloud-user ") + shellQuote(r.user) +
           QStringLiteral(" --bimcloud-pass-file ") + shellQuote(passwordFile) +
           QStringLiteral(" --client-code ") + shellQuote(r.clientCode) +
           QStringLiteral(" --sources-b64 ") + shellQuote(r.sourcesBase64) +
           QStringLiteral(" --collector-token-file ") + shellQuote(tokenFile) +
           QStringLiteral(" --ingest-endpoint ") + shellQuote(r.ingestEndpoint) + saasOption;
}

int sourceCountFromField(const QString& field) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(field).hasMatch())
        return 0;
    bool ok = false;
    const qlonglong value = field.toLongLong(&ok);
    // A value too large for a 64-bit integer is no count at all.
    if (!ok || value < 1)
        return 0;
    // Each count becomes rows of one form; a count past any real fleet is
    // taken as that many rows at most, so a typo cannot build a form that
    // never finishes.
    return value > maxSourceRowsPerType ? maxSourceRowsPerType : int(value);
}

QList<SourcePromptSpec> sourcePromptSpecsFromDetails(const QStringList& details) {
    return buildSourcePromptSpecs(sourceCountFromField(details.value(1)),
                                  sourceCountFromField(details.value(2)),
                                  sourceCountFromField(details.value(3)));
}

std::optional<QStringList> clientDetailsFromSources(const QList<MonitoredSource>& sources) {
    if (sources.isEmpty())
        return std::nullopt;
    int basic = 0, local = 0, saas = 0;
    for (const MonitoredSource& s : sources) {
        basic += s.sourceType == kBimcloudBasic;
        local += s.sourceType == kBimcloudLocal;
        saas += s.sourceType == kBimcloudSaas;
    }
    return QStringList{QString(), QString::number(basic), QString::number(local),
                       QString::number(saas)};
}

SavedScheduleSettings savedScheduleSettings(const QString& envPath, const QString& client) {
    auto saved = [&envPath](const char* key) -> std::optional<QString> {
        const std::optional<QString> value = envValue(envPath, QLatin1String(key));
        return value ? std::optional<QString>(value->trimmed()) : std::nullopt;
    };
    SavedScheduleSettings settings;
    settings.user = saved("BIMCLOUD_USER");
    settings.bimcloudAccount = saved("BIMCLOUD_KEYCHAIN_ACCOUNT").value_or(QString());
    settings.tokenAccount = saved("COLLECTOR_KEYCHAIN_ACCOUNT").value_or(QString());
    if (settings.tokenAccount.isEmpty())
        settings.tokenAccount = collectorKeychainAccount(client);
    return settings;
}
