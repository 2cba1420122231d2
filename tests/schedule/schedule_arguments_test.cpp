// How a count field of the client prompt becomes a number of form rows.
#include "schedule/ScheduleArguments.h"
#include "support/QtPrinters.h"
#include "support/TempDirs.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(SourceCountFromField, WholeNumbersCountAndEverythingElseIsZero) {
    const struct {
        QString field;
        int expected;
    } cases[] = {
        {"2", 2},
        {"+3", 3},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"-1", 0},
        {"0", 0},
        {"-0", 0},
        {"1.5", 0},
        {"2x", 0},
        {"0x10", 0},
        {"1e2", 0},
        {"+", 0},
        {"-", 0},
        {"2 3", 0},
        {"\u0663", 0}, // an Arabic-Indic three is not a digit here
        {"200", 200},
        // Past any real fleet a count is capped at the most rows a form shows.
        {"201", maxSourceRowsPerType},
        {"9223372036854775807", maxSourceRowsPerType},
        {"99999999999999999999", 0}, // too large for a 64-bit integer
        {"-99999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sourceCountFromField(c.field), c.expected) << c.field.toStdString();
}

TEST(ClientDetailsFromSources, CountsEachTypeAndLeavesTheClientBlank) {
    EXPECT_EQ(clientDetailsFromSources({}), std::nullopt);
    const auto source = [](const QString& type) { return MonitoredSource{type, "-", "u", "1"}; };
    EXPECT_EQ(clientDetailsFromSources(
                  {source(kBimcloudSaas), source(kBimcloudBasic), source(kBimcloudSaas)}),
              QStringList({"", "1", "0", "2"}));
}

TEST(SavedScheduleSettings, TrimmedSavedValuesAndTheClientsTokenAccountWhenNoneWasSaved) {
    TempMachine machine;
    const QString env = machine.path() + "/full-last.env";
    const struct {
        const char* text;
        std::optional<QString> user;
        QString bimcloudAccount, tokenAccount;
    } cases[] = {
        {"BIMCLOUD_USER=' svc '\nBIMCLOUD_KEYCHAIN_ACCOUNT='svc@h:1'\n"
         "COLLECTOR_KEYCHAIN_ACCOUNT='ABC@keep'\n",
         "svc", "svc@h:1", "ABC@keep"},
        {"BIMCLOUD_USER=''\nCOLLECTOR_KEYCHAIN_ACCOUNT='  '\n", "", "", "ABC@orbel-zevra-ingest"},
        {"", std::nullopt, "", "ABC@orbel-zevra-ingest"},
    };
    for (const auto& c : cases) {
        QFile file(env);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        const SavedScheduleSettings saved = savedScheduleSettings(env, "ABC");
        EXPECT_EQ(saved.user, c.user) << c.text;
        EXPECT_EQ(saved.bimcloudAccount, c.bimcloudAccount) << c.text;
        EXPECT_EQ(saved.tokenAccount, c.tokenAccount) << c.text;
    }
    EXPECT_EQ(savedScheduleSettings(machine.path() + "/missing.env", "XY").tokenAccount,
              "XY@orbel-zevra-ingest");
}
