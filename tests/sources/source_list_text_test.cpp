#include "sources/SourceListText.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Parse {
    std::optional<QList<MonitoredSource>> sources;
    QStringList notices;
};

Parse parse(const QString& text) {
    Parse result;
    result.sources =
        parseSourceListText(text, [&result](const QString& message) { result.notices << message; });
    return result;
}

QByteArray systemBase64Decode(const QString& base64) {
    QProcess process;
    process.start("base64", {"-d"});
    process.write(base64.toLatin1());
    process.closeWriteChannel();
    process.waitForFinished();
    EXPECT_EQ(process.exitCode(), 0);
    return process.readAllStandardOutput();
}

const MonitoredSource studio{"bimcloud_local", "Studio", "http://bim.acme.example", "28000"};
const MonitoredSource tenant{"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"};

} // namespace

TEST(SourceListText, OneLinePerSourceWithoutHeaderOrTrailingLineFeed) {
    EXPECT_EQ(sourceListText({studio, tenant}),
              "bimcloud_local|Studio|http://bim.acme.example|28000\n"
              "bimcloud_saas|-|https://acme.bimcloud.com|-");
    EXPECT_EQ(sourceListText({}), "");
    EXPECT_EQ(sourceListBase64({}), "");
}

TEST(SourceListText, HostileFieldsRoundTripThroughTextAndSystemBase64) {
    // Everything a field may hold except "|", line breaks and white space at its ends.
    const QList<MonitoredSource> sources = {
        {"bimcloud_local", "Büro \"Nord\" \\ $HOME `id` 'q' \t\x01\x1b end",
         "http://Bim.Acme.example:28000/a%20b?x=$y&z='q'", "28 000 $(x) `y` 'z' \"w\" \\"},
        {"bimcloud_basic", "-", "HTTP://[::1]:28001", "00028001"},
        {"bimcloud_saas", "Zürich 東京 🏗", "https://Tenant.BimCloud.com/path", "-"},
        {"bimcloud_local", "x", "http://10.0.0.7", "28000"},
    };
    const QString text = sourceListText(sources);
    const Parse back = parse(text);
    EXPECT_TRUE(back.notices.isEmpty()) << back.notices.join("\n").toStdString();
    EXPECT_EQ(back.sources, sources);

    // Long enough that a line-wrapping encoder would break it.
    const QString base64 = sourceListBase64(sources);
    EXPECT_GT(base64.size(), 200);
    EXPECT_FALSE(base64.contains('\n'));
    EXPECT_EQ(systemBase64Decode(base64), text.toUtf8());
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(base64.toLatin1())), text);
}

TEST(ParseSourceListText, AcceptedLinesNormaliseTypeLabelUrlAndPort) {
    const struct {
        QString text;
        QList<MonitoredSource> expected;
    } cases[] = {
        {"BIMCLOUD_LOCAL|Studio|bim.acme.example|",
         {{"bimcloud_local", "Studio", "http://bim.acme.example", "28000"}}},
        {"Bimcloud_Basic||bcb.acme.example:28001//|-",
         {{"bimcloud_basic", "-", "http://bcb.acme.example:28001", "28000"}}},
        {"bimcloud_local|a|http://h.example|not-a-number",
         {{"bimcloud_local", "a", "http://h.example", "not-a-number"}}},
        {"bimcloud_saas|T|acme.bimcloud.com|443",
         {{"bimcloud_saas", "T", "https://acme.bimcloud.com", "-"}}},
        {"bimcloud_saas|T|HTTP://Acme.BimCloud.com/|",
         {{"bimcloud_saas", "T", "HTTP://Acme.BimCloud.com", "-"}}},
        {"  bimcloud_local \t| A B |  http://h.example:1/ | 29000  ",
         {{"bimcloud_local", "A B", "http://h.example:1", "29000"}}},
        {"\n\r\n  \nbimcloud_local|Studio|http://bim.acme.example|28000\r\n\u2028"
         "bimcloud_saas||https://acme.bimcloud.com|-\n\n",
         {studio, tenant}},
        {"bimcloud_local|Studio|http://bim.acme.example|28000\n"
         "bimcloud_local|Studio|http://bim.acme.example|28000",
         {studio, studio}},
        {"", {}},
        {"\n \t\n\r\n\u2029", {}},
    };
    for (const auto& c : cases) {
        const Parse result = parse(c.text);
        EXPECT_TRUE(result.notices.isEmpty()) << c.text.toStdString();
        EXPECT_EQ(result.sources, c.expected) << c.text.toStdString();
    }
}

TEST(ParseSourceListText, FirstRejectedLineShowsOneNoticeAndDiscardsEverything) {
    const QString invalid = " is invalid. Expected: source_type|instance_label|url|port";
    const QString use = "'. Use bimcloud_basic, bimcloud_local, or bimcloud_saas.";
    const struct {
        QString text;
        QString notice;
    } cases[] = {
        {"bimcloud_local|a|b", "Line 1" + invalid},
        {"\n\n  \nbimcloud_local|a|b|c|d", "Line 4" + invalid},
        {"bimcloud_local|a|http://h.example|\nbimcloud_local|a|b|c|d\nworse", "Line 2" + invalid},
        // Windows line ends count once; other Unicode line breaks split too.
        {"bimcloud_local|a|http://h.example|\r\n\r\nbroken", "Line 3" + invalid},
        {"\u2028\u0085broken", "Line 3" + invalid},
        {"# comment", "Line 1" + invalid},
        {"#bimcloud_local|a|http://h.example|",
         "Line 1 has unsupported source type '#bimcloud_local" + use},
        {" Bimcloud_Cloud |a|b|c", "Line 1 has unsupported source type 'Bimcloud_Cloud" + use},
        {"|a|b|c", "Line 1 has unsupported source type '" + use},
        {"bimcloud_local|a|  |x", "Line 1 has an empty URL."},
        {"\nbimcloud_basic|a||", "Line 2 has an empty URL."},
        {"bimcloud_saas|a|///|", "Line 1 has an empty URL."},
        {"bimcloud_local|Studio|acme.bimcloud.com|",
         "Studio looks like a BIMcloud SaaS tenant URL. Select it as BC SaaS, not as a local "
         "BIMcloud or BIMcloud Basic source."},
        {"bimcloud_saas||bim.acme.example|",
         "BIMcloud SaaS must use the tenant URL, for example https://tenant.bimcloud.com. The "
         "value for - is https://bim.acme.example."},
        {"bimcloud_local|x|http://a b|",
         "Could not parse the URL for x. Include the full host and protocol, for example "
         "https://tenant.bimcloud.com or http://bimcloud.example.com."},
    };
    for (const auto& c : cases) {
        const Parse result = parse(c.text);
        EXPECT_EQ(result.sources, std::nullopt) << c.text.toStdString();
        EXPECT_EQ(result.notices, QStringList{c.notice}) << c.text.toStdString();
    }
}
