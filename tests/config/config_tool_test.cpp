#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "sources/SourceListText.h"
#include "support/TempDirs.h"
#include "support/ToolRun.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// The configuration tool run to its end.
ToolRun runConfigTool(const QStringList& arguments) {
    const ToolRun run = runTool(QStringLiteral(ORBEL_CONFIG_TOOL), arguments);
    EXPECT_TRUE(run.finished);
    return run;
}

QString base64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}

const QList<MonitoredSource> mixed = {
    {"bimcloud_basic", "HQ", "http://bcb.acme.local", "28000"},
    {"bimcloud_local", "O'Brien \"B\"", "http://bim.acme.example:22000", "22000"},
    {"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"},
};

class ConfigTool : public ::testing::Test {
  protected:
    QString configPath() const { return machine.root() + "/full-config.json"; }
    QString envPath() const { return machine.root() + "/full-last.env"; }

    QStringList arguments(const QString& sourcesB64) const {
        return {"write",      "--client-code", "acme",     "--username",
                "svc $zevra", "--sources-b64", sourcesB64, "--config",
                configPath(), "--env",         envPath()};
    }

    TempMachine machine;
};

} // namespace

TEST_F(ConfigTool, WritesBothFilesFromTheSameWriters) {
    const ToolRun run = runConfigTool(arguments(sourceListBase64(mixed)));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readAllBytes(configPath()),
              collectorConfigText("ACME", "svc $zevra", mixed).toUtf8());
    EXPECT_EQ(readAllBytes(envPath()), savedSettingsText("ACME", "svc $zevra", mixed).toUtf8());
    EXPECT_EQ(loadMonitoredSources(configPath()), mixed);
    EXPECT_EQ(envValue(envPath(), "CLIENT_CODE"), "ACME");
    EXPECT_EQ(envValue(envPath(), "BIMCLOUD_USER"), "svc $zevra");
    EXPECT_EQ(envValue(envPath(), "BIMCLOUD_KEYCHAIN_ACCOUNT"),
              "ACME@orbel-zevra-bimcloud-sources");
    EXPECT_EQ(envValue(envPath(), "COLLECTOR_KEYCHAIN_ACCOUNT"), "ACME@orbel-zevra-ingest");
    EXPECT_EQ(
        QDir(machine.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList{"full-config.json", "full-last.env"}))
        << "no temporary files left behind";
}

TEST_F(ConfigTool, ParsesTheListLikeTheEditorAndReplacesOldFiles) {
    machine.write(configPath(), "old config");
    machine.write(envPath(), "old env");
    const ToolRun run =
        runConfigTool(arguments(base64("\n Bimcloud_SaaS | T | acme.bimcloud.com | 443 \n")));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<MonitoredSource> expected = {
        {"bimcloud_saas", "T", "https://acme.bimcloud.com", "-"}};
    EXPECT_EQ(loadMonitoredSources(configPath()), expected);
    EXPECT_FALSE(configContainsLocalSource(configPath()));
    EXPECT_EQ(envValue(envPath(), "BIMCLOUD_USER"), "graphisoft-id") << "no local source";
    EXPECT_EQ(envValue(envPath(), "SERVER_PORT"), "-");
}

TEST_F(ConfigTool, RefusesBadInputWithOneLineAndWritesNothing) {
    const QString good = sourceListBase64(mixed);
    QStringList noValue = arguments(good);
    noValue.removeLast();
    QStringList duplicated = arguments(good);
    duplicated << "--username"
               << "other";
    QStringList unknown = arguments(good);
    unknown << "--interval-hours"
            << "24";
    QStringList stray = arguments(good);
    stray.insert(1, good);
    QStringList emptyClient = arguments(good);
    emptyClient[2] = "";
    QStringList samePath = arguments(good);
    samePath[10] = configPath();
    QStringList missingFolder = arguments(good);
    missingFolder[10] = machine.root() + "/no/such/folder/full-last.env";
    QStringList folderTarget = arguments(good);
    folderTarget[8] = machine.root();

    const struct {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"no arguments", {}},
        {"unknown command", QStringList{"read"} + arguments(good).mid(1)},
        {"missing --username", arguments(good).mid(0, 3) + arguments(good).mid(5)},
        {"missing --sources-b64", arguments(good).mid(0, 5) + arguments(good).mid(7)},
        {"missing --env", arguments(good).mid(0, 9)},
        {"option without value", noValue},
        {"duplicated option", duplicated},
        {"unknown option", unknown},
        {"stray word", stray},
        {"empty client code", emptyClient},
        {"same file twice", samePath},
        {"env folder missing", missingFolder},
        {"config path is a folder", folderTarget},
        {"not Base64", arguments("bimcloud_local|a|b|c")},
        {"Base64 with a line break", arguments(good.left(8) + "\n" + good.mid(8))},
        {"empty source list", arguments("")},
        {"blank source list", arguments(base64("\n  \n"))},
        {"source list not UTF-8",
         arguments(QString::fromLatin1(QByteArray("\xff\xfe").toBase64()))},
        {"rejected line", arguments(base64("bimcloud_local|a|http://h|\nbimcloud_cloud|x|y|z"))},
        {"tenant host for a local type", arguments(base64("bimcloud_local|a|x.bimcloud.com|"))},
    };
    for (const auto& c : cases) {
        const ToolRun run = runConfigTool(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_TRUE(run.err.endsWith('\n') && run.err.count('\n') == 1)
            << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("orbel-zevra-config: error: ")) << c.name;
        EXPECT_FALSE(run.err.contains(good.toUtf8())) << c.name << ": Base64 echoed";
        EXPECT_FALSE(QFile::exists(configPath())) << c.name;
        EXPECT_FALSE(QFile::exists(envPath())) << c.name;
        EXPECT_EQ(QDir(machine.root()).entryList(QDir::Files | QDir::Hidden), QStringList{})
            << c.name;
    }
}

TEST_F(ConfigTool, RejectionNamesTheLineWithoutBreakingTheErrorLine) {
    const ToolRun run = runConfigTool(arguments(base64("\n\nbimcloud_cloud\x1b[2J|a|b|c")));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.err, "orbel-zevra-config: error: source list rejected: Line 3 has unsupported "
                       "source type 'bimcloud_cloud?[2J'. Use bimcloud_basic, bimcloud_local, or "
                       "bimcloud_saas.\n");
}

// Every option is "--name value", given once: the other forms a command-line
// parser may know are refused in the tool's own words.
TEST_F(ConfigTool, TakesOptionsOnlyAsNameAndValuePairs) {
    const QString usage = "usage: orbel-zevra-config write --client-code C --username U "
                          "--sources-b64 B --config PATH --env PATH";
    const QStringList rest = arguments(sourceListBase64(mixed)).mid(3);
    const struct {
        const char* name;
        QStringList arguments;
        QString error;
    } cases[] = {
        {"value after =", QStringList{"write", "--client-code=acme"} + rest,
         "argument 2 is not an option name; " + usage},
        {"one dash", QStringList{"write", "-client-code", "acme"} + rest,
         "argument 2 is not an option name; " + usage},
        {"end of options", QStringList{"write", "--", "--client-code", "acme"} + rest,
         "argument 2 is not an option name; " + usage},
        {"misspelt name", QStringList{"write", "--client-codes", "acme"} + rest,
         "unknown option --client-codes; " + usage},
        {"repeated", QStringList{"write", "--client-code", "a", "--client-code", "b"} + rest,
         "option --client-code given more than once"},
        {"missing options in name order",
         {"write", "--username", "u"},
         "missing option --client-code; " + usage},
    };
    for (const auto& c : cases) {
        const ToolRun run = runConfigTool(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_EQ(run.err, "orbel-zevra-config: error: " + c.error.toUtf8() + "\n") << c.name;
        EXPECT_FALSE(QFile::exists(configPath())) << c.name;
    }

    // A value may look like an option.
    QStringList dashes = arguments(sourceListBase64(mixed));
    dashes[4] = "--config";
    const ToolRun run = runConfigTool(dashes);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(envValue(envPath(), "BIMCLOUD_USER"), "--config");
}
