#pragma once

#include "sources/MonitoredSource.h"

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
};

// The names of the files that hand the BIMcloud password and the collector
// token over to the helper.
inline const QString bimcloudPasswordFileName = QStringLiteral("bimcloud-pass");
inline const QString collectorTokenFileName = QStringLiteral("collector-token");

QString timeOnlyHelperArguments(const QString& hour, const QString& minute,
                                const QString& interval);
// Every value of the request but the secrets, and the paths of the two files
// that hold them.
QString fullHelperArguments(const ScheduleRequest& request, const QString& passwordFile,
                            const QString& tokenFile);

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
