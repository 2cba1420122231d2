#pragma once

#include "sources/MonitoredSource.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The schedule helper's command lines; every value is one shellQuote word.
// The two secrets never go on them: the helper reads each from a file whose
// path goes there instead (exec/SecretHandoff.h).
struct ScheduleRequest {
    QString hour, minute, interval;
    QString user, password, clientCode, sourcesBase64, token, ingestEndpoint;
    // The sign-in item accounts of the configuration's BIMcloud SaaS tenants:
    // the user's kept sign-ins of these go to the helper too.
    QStringList saasAccounts;
};

// The names of the files that hand the BIMcloud password and the collector
// token over to the helper.
inline const QString bimcloudPasswordFileName = QStringLiteral("bimcloud-pass");
inline const QString collectorTokenFileName = QStringLiteral("collector-token");

// The file that hands the user's kept BIMcloud SaaS sign-ins over, when there
// are any; its option, and the sign-ins as the file holds them.
inline const QString saasAuthorizationsFileName = QStringLiteral("saas-authorizations");
struct SaasSignIn {
    QString account;  // saasSignInAccount of the tenant
    QByteArray token; // a keepable refresh token (exec/SaasSignInItem.h)
};
// One line per sign-in: ACCOUNT, one space, TOKEN, a line feed.
QByteArray saasAuthorizationsText(const QList<SaasSignIn>& signIns);
// The sign-in item accounts of the BIMcloud SaaS tenants among SOURCES, each
// once, in their order.
QStringList saasSignInAccounts(const QList<MonitoredSource>& sources);

QString timeOnlyHelperArguments(const QString& hour, const QString& minute,
                                const QString& interval);
// Every value of the request but the secrets, and the paths of the two files
// that hold them; and the file of the SaaS sign-ins when one is given.
QString fullHelperArguments(const ScheduleRequest& request, const QString& passwordFile,
                            const QString& tokenFile,
                            const QString& saasAuthorizationsFile = QString());

// A count field: a whole decimal number with an optional sign; anything else,
// any number below 1, and a number too large for a 64-bit integer count as 0.
constexpr int maxSourceRowsPerType = 200;
int sourceCountFromField(const QString& field);

// The form rows asked for by the client details answers: fields 1 to 3 are the
// BIMcloud Basic, BIMcloud and BIMcloud SaaS counts.
QList<SourcePromptSpec> sourcePromptSpecsFromDetails(const QStringList& details);

// The client details prompt's first values for a machine that already has
// sources: an empty client and the three counts by type; none without sources.
std::optional<QStringList> clientDetailsFromSources(const QList<MonitoredSource>& sources);

// The keychain accounts and service user that an earlier setup saved in its
// settings file, trimmed; an empty account where none was saved.
struct SavedScheduleSettings {
    std::optional<QString> user; // BIMCLOUD_USER, none when the file does not set it
    QString bimcloudAccount;     // BIMCLOUD_KEYCHAIN_ACCOUNT
    QString tokenAccount;        // COLLECTOR_KEYCHAIN_ACCOUNT, else CLIENT@orbel-zevra-ingest
};
SavedScheduleSettings savedScheduleSettings(const QString& envPath, const QString& client);
