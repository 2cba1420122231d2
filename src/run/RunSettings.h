#pragma once

#include <QString>
#include <optional>

// The keychain accounts of a run, decided from the values that the saved
// settings script printed (each followed by a NUL, in the order
// SERVER_BASE_URL, SERVER_PORT, BIMCLOUD_USER, CLIENT_CODE,
// BIMCLOUD_KEYCHAIN_ACCOUNT, DB_USER, COLLECTOR_KEYCHAIN_ACCOUNT, INGEST_ENDPOINT).
struct RunAccounts {
    QString bimcloudAccount; // the saved one, else user@baseUrl:port
    QString tokenAccount;    // the saved one, else CLIENT@orbel-zevra-ingest
};

// Either the accounts or the ERROR line (with its line feed) that ends the run.
struct RunSettingsReading {
    std::optional<RunAccounts> accounts;
    QString error;
};

RunSettingsReading runAccountsFromSettingsOutput(const QString& output);
