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

// The SaaS tenants' sign-in items, named as the collector names them: each
// tenant once, local servers left out.
TEST(SaasSignInAccounts, EachTenantOnceByItsOriginAndNoLocalServer) {
    const auto saas = [](const QString& url) {
        return MonitoredSource{kBimcloudSaas, "-", url, "-"};
    };
    EXPECT_EQ(saasSignInAccounts({}), QStringList());
    EXPECT_EQ(saasSignInAccounts({{kBimcloudLocal, "-", "https://acme.bimcloud.com", "28000"},
                                  {kBimcloudBasic, "-", "http://127.0.0.1", "28000"}}),
              QStringList());
    EXPECT_EQ(saasSignInAccounts({saas("https://Acme.BIMcloud.com"),
                                  {kBimcloudLocal, "-", "http://server.example", "28000"},
                                  saas("https://beta.bimcloud.com:8443"),
                                  saas("https://acme.bimcloud.com:443"),
                                  saas("acme")}),
              QStringList({"https://acme.bimcloud.com", "https://beta.bimcloud.com:8443"}));
}

// The sign-ins' file goes last on the helper's command line, as one word, and
// only when there is one: every other command line stays as it was.
TEST(FullHelperArguments, TheSignInsFileOnlyWhenGiven) {
    ScheduleRequest request;
    request.hour = "8";
    const QString without = fullHelperArguments(request, "/t/pass", "/t/token");
    EXPECT_EQ(fullHelperArguments(request, "/t/pass", "/t/token", QString()), without);
    EXPECT_FALSE(without.contains("--saas-authorizations-file"));
    EXPECT_EQ(fullHelperArguments(request, "/t/pass", "/t/token", "/t/it's"),
              without + " --saas-authorizations-file '/t/it'\\''s'");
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
