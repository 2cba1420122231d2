#include "sources/SourceRules.h"
#include "sources/SourceSettings.h"

#include <gtest/gtest.h>

namespace {

MonitoredSource source(const QString& type, const QString& url, const QString& label = "Main") {
    return {type, label, url, type == kBimcloudSaas ? "-" : "28000"};
}

} // namespace

TEST(SourceSettings, SuffixIsLowerCaseWithLeadingDotAndExamplesFollowIt) {
    EXPECT_TRUE(saasTenantHostSuffix.startsWith('.'));
    EXPECT_EQ(saasTenantHostSuffix, saasTenantHostSuffix.toLower());
    EXPECT_EQ(exampleTenantUrl(), "https://tenant.bimcloud.com");
    EXPECT_TRUE(defaultIngestEndpoint.startsWith("https://"));
    EXPECT_TRUE(defaultIngestEndpoint.endsWith("/wp-json/orbel-zevra/v1/audits"));
}

TEST(BuildSourcePromptSpecs, RowsByTypeInFixedOrderWithOrdinalsAndTotals) {
    using Specs = QList<SourcePromptSpec>;
    const SourcePromptSpec bcb1{"bimcloud_basic", "BCB", "28000", 1, 2};
    const SourcePromptSpec bcb2{"bimcloud_basic", "BCB", "28000", 2, 2};
    const SourcePromptSpec bc1of1{"bimcloud_local", "BC", "28000", 1, 1};
    const SourcePromptSpec saas1of1{"bimcloud_saas", "BC SaaS", "-", 1, 1};
    const struct {
        int bcb, bc, bcs;
        Specs expected;
    } cases[] = {
        {2, 0, 1, Specs{bcb1, bcb2, saas1of1}},
        {0, 0, 0, Specs{}},
        {-4, 1, -1, Specs{bc1of1}},
        {0, 1, 1, Specs{bc1of1, saas1of1}},
        {2, 1, 0, Specs{bcb1, bcb2, bc1of1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildSourcePromptSpecs(c.bcb, c.bc, c.bcs), c.expected)
            << c.bcb << "," << c.bc << "," << c.bcs;
}

TEST(NormalizeBaseURL, TrimsDropsTrailingSlashesAndAddsSchemeOnlyWhenMissing) {
    const struct {
        QString typed, scheme, expected;
    } cases[] = {
        {"  bim.example.com:28000///\n", "http", "http://bim.example.com:28000"},
        {"HTTPS://Tenant.BimCloud.com/", "http", "HTTPS://Tenant.BimCloud.com"},
        {"hTtP://host/path?q=1", "https", "hTtP://host/path?q=1"},
        {"///", "http", ""},
        {"///", "https", ""},
        {" \t\r\n ", "https", ""},
        {"", "http", ""},
        {"ftp://files.example", "http", "http://ftp://files.example"},
        {"httpx://host", "https", "https://httpx://host"},
        {"http:/host", "https", "https://http:/host"},
        {"Srv/a b/?x=/", "https", "https://Srv/a b/?x="},
        {"\u00a0tenant.bimcloud.com\u2028", "https", "https://tenant.bimcloud.com"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeBaseURL(c.typed, c.scheme), c.expected) << c.typed.toStdString();
}

TEST(HostForSource, HostAsWrittenOrNothing) {
    const struct {
        QString url;
        std::optional<QString> host;
    } cases[] = {
        {"https://TENANT.BimCloud.com:443/x?y#z", "TENANT.BimCloud.com"},
        {"HTTP://Host?x=1#f", "Host"},
        {"http://svc:p%40ss@Srv.Example:28000/", "Srv.Example"},
        {"http://[::1]:28000", "::1"},
        {"http://10.0.0.7", "10.0.0.7"},
        {"http://127.1:28000", "127.1"},
        {"http://0x7f.0.0.1", "0x7f.0.0.1"},
        {"http://2130706433/", "2130706433"},
        {"http://Zürich.example", "Zürich.example"},
        {"http://xn--zrich-kva.example", "xn--zrich-kva.example"},
        {"http://host:", "host"},
        {"http://", std::nullopt},
        {"https://", std::nullopt},
        {"http:///path", std::nullopt},
        {"http://a b.example", std::nullopt},
        {"http://host:port", std::nullopt},
        {"http://%41.example", std::nullopt},
        {"bimcloud.example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostForSource(source(kBimcloudLocal, c.url)), c.host) << c.url.toStdString();
}

TEST(SourceValidationProblem, HostMustMatchTheKindOfSource) {
    const QString couldNotParse =
        "Could not parse the URL for Main. Include the full host and protocol, for example "
        "https://tenant.bimcloud.com or http://bimcloud.example.com.";
    const QString looksLikeSaas = "Main looks like a BIMcloud SaaS tenant URL. Select it as BC "
                                  "SaaS, not as a local BIMcloud or BIMcloud Basic source.";
    auto saasMessage = [](const QString& url) {
        return "BIMcloud SaaS must use the tenant URL, for example https://tenant.bimcloud.com. "
               "The value for Main is " +
               url + ".";
    };
    const struct {
        MonitoredSource source;
        std::optional<QString> problem;
    } cases[] = {
        {source(kBimcloudSaas, "https://acme.bimcloud.com"), std::nullopt},
        {source(kBimcloudSaas, "https://ACME.BIMCLOUD.COM"), std::nullopt},
        {source(kBimcloudSaas, "HTTPS://Acme.BimCloud.Com:8443/p"), std::nullopt},
        {source(kBimcloudSaas, "https://bimcloud.com"), saasMessage("https://bimcloud.com")},
        {source(kBimcloudSaas, "https://acme.bimcloud.com.example"),
         saasMessage("https://acme.bimcloud.com.example")},
        {source(kBimcloudSaas, "https://acmebimcloud.com"),
         saasMessage("https://acmebimcloud.com")},
        {source("BIMCLOUD_SAAS", "https://acme.bimcloud.com"), looksLikeSaas},
        {source(kBimcloudLocal, "http://acme.bimcloud.com:28000"), looksLikeSaas},
        {source(kBimcloudBasic, "http://ACME.BimCloud.COM"), looksLikeSaas},
        {source("anything", "http://acme.bimcloud.com"), looksLikeSaas},
        {source("anything", "http://bim.acme.example"), std::nullopt},
        {source(kBimcloudLocal, "http://bimcloud.com"), std::nullopt},
        {source(kBimcloudBasic, "http://bim.acme.example:28000"), std::nullopt},
        {{kBimcloudLocal, "Main", "http://bim.acme.example", "not a port"}, std::nullopt},
        {source(kBimcloudLocal, "http://"), couldNotParse},
        {source(kBimcloudSaas, "https://"), couldNotParse},
        {source(kBimcloudLocal, "http://a b"), couldNotParse},
        {source(kBimcloudLocal, "http://", "-"),
         "Could not parse the URL for -. Include the full host and protocol, for example "
         "https://tenant.bimcloud.com or http://bimcloud.example.com."},
        {source(kBimcloudLocal, "http://x.bimcloud.com", "-"),
         "- looks like a BIMcloud SaaS tenant URL. Select it as BC SaaS, not as a local BIMcloud "
         "or BIMcloud Basic source."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sourceValidationProblem(c.source), c.problem)
            << c.source.sourceType.toStdString() << " " << c.source.url.toStdString();
}

// Every source travels as one line of "type|label|url|port": no field may hold
// a "|" or a line break, whatever its type.
TEST(SourceValidationProblem, FieldsCannotHoldTheSourceListSeparators) {
    auto labelMessage = [](const QString& label) {
        return "The label " + label +
               " contains \"|\" or a line break. A label cannot hold these characters; remove "
               "them from the label.";
    };
    const QString urlMessage = "The URL for Main contains \"|\" or a line break. Enter the URL on "
                               "one line, for example http://bimcloud.example.com.";
    const QString portMessage = "The port for Main contains \"|\" or a line break. Enter the port "
                                "number only, for example 28000.";
    const struct {
        MonitoredSource source;
        QString problem;
    } cases[] = {
        {{kBimcloudLocal, "HQ|2", "http://bim.acme.example", "28000"}, labelMessage("HQ|2")},
        {{kBimcloudSaas, "HQ\nbimcloud_local|x|http://evil.example|1", "https://a.bimcloud.com",
          "-"},
         labelMessage("HQ\nbimcloud_local|x|http://evil.example|1")},
        {{kBimcloudBasic, "HQ\r2", "http://bim.acme.example", "28000"}, labelMessage("HQ\r2")},
        {{kBimcloudBasic, QString("HQ") + QChar(0x2028) + "2", "http://bim.acme.example", "28000"},
         labelMessage(QString("HQ") + QChar(0x2028) + "2")},
        {{kBimcloudLocal, "Main", "http://bim.acme.example/a|b", "28000"}, urlMessage},
        {{kBimcloudLocal, "Main", "http://bim.acme.example\n/x", "28000"}, urlMessage},
        {{kBimcloudLocal, "Main", "http://bim.acme.example", "28000|"}, portMessage},
        {{kBimcloudLocal, "Main", "http://bim.acme.example", "28000\n"}, portMessage},
        {{kBimcloudLocal, "Main", "http://bim.acme.example", "280\r00"}, portMessage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sourceValidationProblem(c.source), c.problem)
            << c.source.instanceCode.toStdString() << " " << c.source.url.toStdString() << " "
            << c.source.port.toStdString();
}
