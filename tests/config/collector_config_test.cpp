#include "config/CollectorConfig.h"
#include "support/TempDirs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

const MonitoredSource hq{"bimcloud_basic", "HQ", "http://bcb.acme.local", "28000"};
const MonitoredSource studio{"bimcloud_local", "Studio \"B\" \\ Zürich",
                             "https://Bim.Acme.example:22000/path", "07"};
const MonitoredSource tenant{"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"};

QByteArray fixture(const char* name) {
    return readAllBytes(QStringLiteral(ORBEL_SOURCE_DIR "/tests/config/fixtures/") + name);
}

// The value written after "port": in the first source object.
QString writtenPort(const QString& port) {
    const QString text =
        collectorConfigText("ACME", "svc", {{"bimcloud_local", "-", "http://h", port}});
    const qsizetype start = text.indexOf("\"port\": ") + 8;
    return text.mid(start, text.indexOf(",\n", start) - start);
}

} // namespace

TEST(CollectorConfigText, MatchesTheFixedLayoutByteForByte) {
    EXPECT_EQ(collectorConfigText("ACME", "graphisoft-id", {tenant}).toUtf8(),
              fixture("one-saas.json"));
    EXPECT_EQ(collectorConfigText("ACME", "svc.zevra", {hq, studio, tenant}).toUtf8(),
              fixture("mixed-three.json"));
}

TEST(CollectorConfigText, GoldenFilesReadBackThroughTheReaders) {
    TempMachine machine;
    const QString one = machine.write("one.json", fixture("one-saas.json"));
    const QString mixed = machine.write("mixed.json", fixture("mixed-three.json"));
    EXPECT_EQ(loadMonitoredSources(one), QList<MonitoredSource>{tenant});
    EXPECT_FALSE(configContainsLocalSource(one));
    EXPECT_TRUE(configContainsHttpsIngest(one));
    EXPECT_EQ(loadMonitoredSources(mixed), (QList<MonitoredSource>{hq, studio, tenant}));
    EXPECT_TRUE(configContainsLocalSource(mixed));
    EXPECT_TRUE(configContainsHttpsIngest(mixed));
}

TEST(JsonStringLiteral, EscapesQuotesBackslashesAndControlCharactersOnly) {
    const struct {
        QString text, literal;
    } cases[] = {
        {"", R"("")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {QString(QChar(0)) + "\x01\x1f\x7f", "\"\\u0000\\u0001\\u001f\x7f\""},
        {"a/b Zürich \u2028 🏗 $`'", "\"a/b Zürich \u2028 🏗 $`'\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonStringLiteral(c.text), c.literal) << c.text.toStdString();
}

TEST(CollectorConfigText, PortIsNullBareNumberOrStringAndReadsBack) {
    TempMachine machine;
    const struct {
        QString port, written, readBack;
    } cases[] = {
        {"-", "null", "28000"}, // a local type reads a null port as the default
        {"28000", "28000", "28000"},
        {"1", "1", "1"},
        {"0", "\"0\"", "0"},
        {"028000", "\"028000\"", "028000"},
        {"", "\"\"", "28000"},
        {"28 000", "\"28 000\"", "28 000"},
        {"+28000", "\"+28000\"", "+28000"},
        {"٢٨٠٠٠", "\"٢٨٠٠٠\"", "٢٨٠٠٠"},
        {"12\"34", "\"12\\\"34\"", "12\"34"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writtenPort(c.port), c.written) << c.port.toStdString();
        const QString path = machine.write(
            "c.json",
            collectorConfigText("ACME", "svc", {{"bimcloud_local", "-", "http://h", c.port}})
                .toUtf8());
        const QList<MonitoredSource> back = loadMonitoredSources(path);
        ASSERT_EQ(back.size(), 1);
        EXPECT_EQ(back[0].port, c.readBack) << c.port.toStdString();
    }
}

TEST(CollectorConfigText, HostileTextRoundTripsThroughTheJsonReaders) {
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    const QString client = "  A\"C\\M'E $X `y` " + controls + " Ω  ";
    const QString user = " svc \"zevra\"\\\n\t'$HOME' `id` | ü ";
    const QList<MonitoredSource> sources = {
        {"bimcloud_local", "Büro \"Nord\" \\ " + controls + " $HOME `id` 'q' | 東京 🏗",
         "http://bim.acme.example/a\"b\\c|d", "28 000 \"x\" \\ '$'"},
        {"bimcloud_basic", "a\u2028\u2029\x7f/\\/", "http://h/\u0085x", "28001"},
        {"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"},
    };
    TempMachine machine;
    const QString path =
        machine.write("c.json", collectorConfigText(client, user, sources).toUtf8());
    EXPECT_EQ(loadMonitoredSources(path), sources);

    // The values the reader skips are still exact JSON strings.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(readAllBytes(path), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    for (const QJsonValue& element : doc.object()["sources"].toArray()) {
        EXPECT_EQ(element["client_code"].toString(), client);
        EXPECT_EQ(element["client_name"].toString(), client);
        EXPECT_EQ(element["username"].toString(), user);
    }
}

TEST(LoadMonitoredSources, ReadsWhatItCanAndSkipsOrRefusesTheRest) {
    using List = QList<MonitoredSource>;
    const struct {
        const char* name;
        QByteArray document;
        List expected;
    } cases[] = {
        {"missing, null and empty ports take the type's default",
         R"({"sources": [
              {"source_type": "bimcloud_local", "url": "http://a", "port": null},
              {"source_type": "bimcloud_basic", "url": "http://b"},
              {"source_type": "bimcloud_local", "url": "http://c", "port": "  "},
              {"source_type": "bimcloud_saas", "url": "https://t.bimcloud.com", "port": ""},
              {"source_type": "bimcloud_saas", "url": "https://u.bimcloud.com", "port": true},
              {"source_type": "x_type", "url": "http://d", "port": {}}]})",
         List{{"bimcloud_local", "-", "http://a", "28000"},
              {"bimcloud_basic", "-", "http://b", "28000"},
              {"bimcloud_local", "-", "http://c", "28000"},
              {"bimcloud_saas", "-", "https://t.bimcloud.com", "-"},
              {"bimcloud_saas", "-", "https://u.bimcloud.com", "-"},
              {"x_type", "-", "http://d", "28000"}}},
        {"number and string ports read the same; strings are trimmed",
         R"({"sources": [
              {"source_type": "bimcloud_local", "url": "http://a", "port": 28000},
              {"source_type": "bimcloud_local", "url": "http://a", "port": "28000"},
              {"source_type": " bimcloud_saas\n", "url": " https://t.bimcloud.com\t", "port": " 443 ",
               "instance_code": "  T  "}]})",
         List{{"bimcloud_local", "-", "http://a", "28000"},
              {"bimcloud_local", "-", "http://a", "28000"},
              {"bimcloud_saas", "T", "https://t.bimcloud.com", "443"}}},
        {"elements without a usable url or type are skipped",
         R"({"sources": [
              {"source_type": "bimcloud_local"},
              {"source_type": "bimcloud_local", "url": "   "},
              {"source_type": "bimcloud_local", "url": 5},
              {"url": "http://no-type"},
              {"source_type": "bimcloud_local", "url": "http://kept", "instance_code": 7}]})",
         List{{"bimcloud_local", "-", "http://kept", "28000"}}},
        {"type text is returned as written",
         R"({"sources": [{"source_type": "BIMCLOUD_LOCAL", "url": "http://a", "port": 1}]})",
         List{{"BIMCLOUD_LOCAL", "-", "http://a", "1"}}},
        {"number ports keep the digits as written, even beyond 64 bits",
         R"({"ingest": {"sources": [{"port": 1}]}, "sources": [
              {"source_type": "bimcloud_local", "url": "http://a", "port": 99999999999999999999},
              {"source_type": "bimcloud_local", "url": "http://b", "port": 28000.0},
              {"source_type": "bimcloud_local", "url": "http://c", "port": 1e3},
              {"source_type": "bimcloud_local", "url": "http://d", "port": -12345678901234567890123},
              {"source_type": "bimcloud_local", "url": "http://e", "extra": {"port": 5},
               "p\u006frt": 123456789012345678901234567890},
              {"source_type": "bimcloud_local", "url": "http://f", "port": "7"}]})",
         List{{"bimcloud_local", "-", "http://a", "99999999999999999999"},
              {"bimcloud_local", "-", "http://b", "28000"},
              {"bimcloud_local", "-", "http://c", "1000"},
              {"bimcloud_local", "-", "http://d", "-12345678901234567890123"},
              {"bimcloud_local", "-", "http://e", "123456789012345678901234567890"},
              {"bimcloud_local", "-", "http://f", "7"}}},
        {"one element that is not an object",
         R"({"sources": [{"source_type": "bimcloud_local", "url": "http://a"}, 3]})", List{}},
        {"sources not an array",
         R"({"sources": {"source_type": "bimcloud_local", "url": "http://a"}})", List{}},
        {"no sources", R"({"ingest": {}})", List{}},
        {"top level array", R"([{"source_type": "bimcloud_local", "url": "http://a"}])", List{}},
        {"truncated JSON", R"({"sources": [{"source_type": "bimcloud_local", "url": "http://a"})",
         List{}},
        {"not UTF-8",
         "{\"sources\": [{\"source_type\": \"bimcloud_local\", \"url\": \"http://\xff\"}]}",
         List{}},
        {"empty file", "", List{}},
    };
    TempMachine machine;
    for (const auto& c : cases)
        EXPECT_EQ(loadMonitoredSources(machine.write("c.json", c.document)), c.expected) << c.name;
    EXPECT_EQ(loadMonitoredSources(machine.path() + "/missing.json"), List{});
    EXPECT_EQ(loadMonitoredSources(machine.path()), List{}) << "a folder";
}

TEST(CollectorConfigTextTests, LookForQuotedKeysInTheText) {
    const struct {
        const char* name;
        QByteArray text;
        bool local, httpsIngest;
    } cases[] = {
        {"empty", "", false, false},
        {"basic key", R"({"source_type":"bimcloud_basic"})", true, false},
        {"local key anywhere", R"(x "bimcloud_local" y)", true, false},
        {"upper case type", R"({"source_type":"BIMCLOUD_LOCAL","ingest":{"token_env":""}})", false,
         true},
        {"unquoted", "bimcloud_local ingest token_env", false, false},
        {"ingest without token_env", R"({"ingest":{"endpoint":"x"}})", false, false},
        {"not UTF-8", "\xff\"bimcloud_local\" \"ingest\" \"token_env\"", false, false},
    };
    TempMachine machine;
    for (const auto& c : cases) {
        const QString path = machine.write("c.json", c.text);
        EXPECT_EQ(configContainsLocalSource(path), c.local) << c.name;
        EXPECT_EQ(configContainsHttpsIngest(path), c.httpsIngest) << c.name;
    }
    EXPECT_FALSE(configContainsLocalSource(machine.path() + "/missing.json"));
    EXPECT_FALSE(configContainsHttpsIngest(machine.path() + "/missing.json"));
}
