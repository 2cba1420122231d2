#include "run/RunSettings.h"

#include <QStringList>

RunSettingsReading runAccountsFromSettingsOutput(const QString& output) {
    const QStringList pieces = output.split(QChar(0));
    if (pieces.size() < 5)
        return {std::nullopt, QStringLiteral("ERROR: Could not read saved settings.\n")};
    const QString baseUrl = pieces[0].trimmed();
    const QString port = pieces[1].trimmed();
    const QString user = pieces[2].trimmed();
    const QString client = pieces[3].trimmed();
    if (baseUrl.isEmpty() || port.isEmpty() || user.isEmpty() || client.isEmpty())
        return {std::nullopt,
                QStringLiteral(
                    "ERROR: Saved settings are incomplete. Re-run Setup scheduled (FULL) once.\n")};

    RunAccounts accounts;
    accounts.bimcloudAccount = pieces[4].trimmed();
    if (accounts.bimcloudAccount.isEmpty())
        accounts.bimcloudAccount = user + QLatin1Char('@') + baseUrl + QLatin1Char(':') + port;
    accounts.tokenAccount = pieces.size() >= 7 ? pieces[6].trimmed() : QString();
    if (accounts.tokenAccount.isEmpty())
        accounts.tokenAccount = client + QStringLiteral("@orbel-zevra-ingest");
    return {accounts, QString()};
}
