// The collector's view of full-config.json beside the application's: both
// read the file through ConfigFileRecord, so what the application writes is
// what the collector audits, and the collector's own messages stay exact.
#include "collector/AuditConfig.h"
#include "config/CollectorConfig.h"
#include "sources/SourceSettings.h"
#include "support/TempDirs.h"

#include <gtest/gtest.h>

namespace {

// Audits config text without a file: parseConfigFile turns the bytes into the record both readers
// share, and auditConfigOf applies the collector's checks to it.
ConfigReadResult auditConfigOfText(const QByteArray& json) {
    return auditConfigOf(parseConfigFile(json));
}

} // namespace

TEST(AuditConfig, SeesTheSourcesTheApplicationWroteAsTheApplicationReadsThem) {
    // Quotes, a backslash, non-ASCII letters and a URL with capitals and a path must survive the
    // application's writer and come back unchanged through both readers.
    const QList<MonitoredSource> written = {
        {"bimcloud_basic", "HQ", "http://bcb.acme.local", "28000"},
        {"bimcloud_local", "Studio \"B\" \\ Zürich", "https://Bim.Acme.example:22000/path", "07"},
        {"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"},
    };
    TempMachine machine;
    // The surrounding spaces and the dollar sign in the user name check that nothing is trimmed or
    // expanded between writer and reader.
    const QString path = machine.write(
        "full-config.json", collectorConfigText("ACME", " svc $zevra ", written).toUtf8());

    // Both readers load the same file, so any mismatch comes from the readers, not from two
    // inputs.
    const QList<MonitoredSource> app = loadMonitoredSources(path);
    const ConfigReadResult collector = readAuditConfig(path);
    ASSERT_TRUE(collector.config) << collector.error.toStdString();
    EXPECT_EQ(app, written);
    EXPECT_EQ(collector.config->endpoint.toString(), defaultIngestEndpoint);
    EXPECT_EQ(collector.config->tokenEnv, "ORBEL_ZEVRA_COLLECTOR_TOKEN");
    ASSERT_EQ(collector.config->sources.size(), app.size());
    // Ports as the collector stores them: "28000" gives 28000, "07" loses its leading zero and
    // gives 7, and the tenant's "-" gives 0, meaning no port.
    const int ports[] = {28000, 7, 0};
    for (qsizetype i = 0; i < app.size(); ++i) {
        const AuditSource& seen = collector.config->sources.at(i);
        // Each failure is tagged with the source's instance code, so it names which of the three
        // records differs.
        SCOPED_TRACE(app.at(i).instanceCode.toStdString());
        EXPECT_EQ(seen.sourceType, app.at(i).sourceType);
        EXPECT_EQ(seen.instanceCode, app.at(i).instanceCode);
        EXPECT_EQ(seen.url, app.at(i).url);
        EXPECT_EQ(seen.port, ports[i]);
        EXPECT_EQ(seen.clientCode, "ACME");
        EXPECT_EQ(seen.username, " svc $zevra ") << "the user name is taken as written";
        EXPECT_EQ(seen.passwordEnv, "KELDRATH_CLIENT_BIMCLOUD_PASSWORD");
    }
}

TEST(AuditConfig, TrimsAndLabelsTheSameFieldsAsTheApplication) {
    // Every field carries stray spaces, a tab or a newline, and the instance code is blank: both
    // readers must trim alike, the blank code becoming "-" and the quoted " 28001 " the number
    // 28001.
    const QByteArray json =
        R"({"ingest": {"endpoint": " https://portal.example/a ", "token_env": " T "},
            "sources": [{"source_type": " bimcloud_local\n", "client_code": " A ",
                         "instance_code": "   ", "url": "\thttp://h ", "port": " 28001 ",
                         "username": "u", "password_env": " P "}]})";
    TempMachine machine;
    const QList<MonitoredSource> app = loadMonitoredSources(machine.write("c.json", json));
    // The collector reads the same bytes from memory that the application reads from the file.
    const ConfigReadResult collector = auditConfigOfText(json);
    ASSERT_TRUE(collector.config) << collector.error.toStdString();
    ASSERT_EQ(app.size(), 1);
    const AuditSource& seen = collector.config->sources.at(0);
    EXPECT_EQ(app[0], (MonitoredSource{"bimcloud_local", "-", "http://h", "28001"}));
    EXPECT_EQ(seen.sourceType, app[0].sourceType);
    EXPECT_EQ(seen.instanceCode, app[0].instanceCode);
    EXPECT_EQ(seen.url, app[0].url);
    EXPECT_EQ(seen.port, 28001);
    EXPECT_EQ(seen.clientCode, "A");
    EXPECT_EQ(seen.passwordEnv, "P");
    EXPECT_EQ(collector.config->tokenEnv, "T");
    EXPECT_EQ(collector.config->endpoint.host(), "portal.example");
}

// Each message as the collector prints it after "configuration file PATH: ".
TEST(AuditConfig, NamesWhatIsWrongInItsOwnWords) {
    // A valid ingest part, so each source case fails only on its source.
    const QByteArray ingest =
        R"("ingest": {"endpoint": "https://portal.example/a", "token_env": "T"})";
    const QByteArray good =
        R"({"source_type": "bimcloud_local", "client_code": "A", "instance_code": "HQ", )"
        R"("url": "http://h", "port": 28000, "username": "u"})";
    // The good source comes first and the edited copy second, so every source error must name
    // source 2, showing the count starts at 1. QByteArray(good) copies first because replace edits
    // its object in place.
    const auto withSource = [&](const QByteArray& from, const QByteArray& to) {
        return "{" + ingest + R"(, "sources": [)" + good + ", " +
               QByteArray(good).replace(from, to) + "]}";
    };
    // A blank endpoint reads as missing and a non-string token_env as absent; an out-of-range port
    // and a fractional one share one message naming the instance code; source_type is compared
    // case-sensitively.
    const struct {
        const char* name;
        QByteArray json;
        QString error;
    } cases[] = {
        {"ingest not an object", R"({"ingest": [], "sources": []})",
         "the \"ingest\" object is missing"},
        {"no endpoint", R"({"ingest": {"token_env": "T"}})", "\"ingest\" has no \"endpoint\""},
        {"blank endpoint", R"({"ingest": {"endpoint": "  ", "token_env": "T"}})",
         "\"ingest\" has no \"endpoint\""},
        {"token_env not a string", R"({"ingest": {"endpoint": "https://p/a", "token_env": 1}})",
         "\"ingest\" has no \"token_env\""},
        {"endpoint without a host", R"({"ingest": {"endpoint": "https://", "token_env": "T"}})",
         "the ingest endpoint is not a valid URL: https://"},
        {"no sources", "{" + ingest + "}", "the \"sources\" list is missing"},
        {"sources not a list", "{" + ingest + R"(, "sources": {}})",
         "the \"sources\" list is missing"},
        {"source not an object", "{" + ingest + R"(, "sources": [)" + good + ", 7]}",
         "source 2 is not a JSON object"},
        {"no username", withSource(R"(, "username": "u")", ""), "source 2 has no \"username\""},
        {"null client code", withSource(R"("A")", "null"),
         "source 2: \"client_code\" is not a string"},
        {"number url", withSource(R"("http://h")", "5"), "source 2: \"url\" is not a string"},
        {"ftp url", withSource("http://h", "ftp://h"),
         "source 2 has no usable http:// or https:// URL: ftp://h"},
        {"port out of range", withSource("28000", "65536"),
         "source 2 (HQ) needs a \"port\" from 1 to 65535"},
        {"port not whole", withSource("28000", "80.5"),
         "source 2 (HQ) needs a \"port\" from 1 to 65535"},
        {"type in capitals", withSource("bimcloud_local", "BIMCLOUD_LOCAL"),
         "source 2 has an unknown \"source_type\": BIMCLOUD_LOCAL"},
    };
    for (const auto& c : cases) {
        const ConfigReadResult read = auditConfigOfText(c.json);
        EXPECT_FALSE(read.config) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
    }
    // Turns the second source into a tenant whose port is null, which must be accepted and read as
    // port 0.
    const ConfigReadResult saas = auditConfigOfText(withSource(
        R"("bimcloud_local", "client_code": "A", "instance_code": "HQ", "url": "http://h", "port": 28000)",
        R"("bimcloud_saas", "client_code": "A", "instance_code": "HQ", "url": "https://t.bimcloud.com", "port": null)"));
    ASSERT_TRUE(saas.config) << "a tenant needs no port: " << saas.error.toStdString();
    EXPECT_EQ(saas.config->sources.at(1).port, 0);
}
