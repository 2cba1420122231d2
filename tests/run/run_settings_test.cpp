// Which keychain accounts a run uses, from the values the settings script printed.
#include "run/RunSettings.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The script's output: every value followed by a NUL.
QString printed(const QStringList& values) {
    QString out;
    for (const QString& value : values)
        out += value + QChar(0);
    return out;
}

} // namespace

TEST(RunAccounts, SavedAccountsWinAndMissingOnesFollowFromTheSettings) {
    const struct {
        const char* name;
        QString output;
        QString bimcloudAccount, tokenAccount;
    } cases[] = {
        {"both saved",
         printed({"https://h", "443", "svc", "ABC", "svc@keep", "", "ABC@keep", "https://i"}),
         "svc@keep", "ABC@keep"},
        {"none saved", printed({" https://h ", "443", "svc", "ABC", " ", "", "", ""}),
         "svc@https://h:443", "ABC@orbel-zevra-ingest"},
        {"an old file without the token account",
         printed({"https://h", "443", "svc", "ABC", "svc@keep"}), "svc@keep",
         "ABC@orbel-zevra-ingest"},
    };
    for (const auto& c : cases) {
        const RunSettingsReading reading = runAccountsFromSettingsOutput(c.output);
        ASSERT_TRUE(reading.accounts) << c.name;
        EXPECT_EQ(reading.accounts->bimcloudAccount, c.bimcloudAccount) << c.name;
        EXPECT_EQ(reading.accounts->tokenAccount, c.tokenAccount) << c.name;
        EXPECT_EQ(reading.error, "") << c.name;
    }
}

TEST(RunAccounts, TooFewOrBlankValuesEndTheRunWithTheirErrorLine) {
    const QString unreadable = "ERROR: Could not read saved settings.\n";
    const QString incomplete =
        "ERROR: Saved settings are incomplete. Re-run Setup scheduled (FULL) once.\n";
    const struct {
        QString output;
        QString error;
    } cases[] = {
        {"", unreadable},
        {printed({"https://h", "443", "svc"}), unreadable},
        {printed({"https://h", "443", " ", "ABC", ""}), incomplete},
        {printed({"", "443", "svc", "ABC", "", "", "", ""}), incomplete},
        {printed({"https://h", "", "svc", "ABC", "", "", "", ""}), incomplete},
        {printed({"https://h", "443", "svc", "", "", "", "", ""}), incomplete},
    };
    for (const auto& c : cases) {
        const RunSettingsReading reading = runAccountsFromSettingsOutput(c.output);
        EXPECT_FALSE(reading.accounts) << c.output.toStdString();
        EXPECT_EQ(reading.error, c.error) << c.output.toStdString();
    }
}
