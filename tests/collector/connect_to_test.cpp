// The connect-to map that lets tests reach a tenant host name on loopback.
#include "collector/ConnectTo.h"

#include <gtest/gtest.h>

namespace {

// The host name matches regardless of case, a bracketed IPv6 target is stored without its
// brackets, and spaces after a comma and a trailing comma are accepted. A host or port the map
// does not name comes back unchanged as its own endpoint, and a subdomain of a mapped host is not
// matched.
TEST(ConnectToMap, MapsOnlyTheNamedHostAndPortToLoopback) {
    QString error;
    const std::optional<ConnectToMap> map = ConnectToMap::parse(
        QStringLiteral("Tenant.Example:443=127.0.0.1:40443, other.example:8443=[::1]:40444,"),
        &error);
    ASSERT_TRUE(map) << error.toStdString();
    const struct {
        const char* host;
        quint16 port;
        ConnectEndpoint expected;
    } cases[] = {
        {"tenant.example", 443, {QStringLiteral("127.0.0.1"), 40443}},
        {"TENANT.example", 443, {QStringLiteral("127.0.0.1"), 40443}},
        {"other.example", 8443, {QStringLiteral("::1"), 40444}},
        {"tenant.example", 8443, {QStringLiteral("tenant.example"), 8443}},
        {"other.example", 443, {QStringLiteral("other.example"), 443}},
        {"sub.tenant.example", 443, {QStringLiteral("sub.tenant.example"), 443}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map->target(QString::fromLatin1(c.host), c.port), c.expected)
            << c.host << ":" << c.port;
    // An empty text parses to a map with no entries, not to a refusal.
    EXPECT_TRUE(ConnectToMap::parse(QString(), &error)->isEmpty());
}

TEST(ConnectToMap, RefusesMalformedEntriesAndEveryTargetOffThisMachine) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"tenant.example:443=10.0.0.5:443", "leads off this machine"},
        {"tenant.example:443=192.0.2.1:443", "leads off this machine"},
        {"tenant.example:443=localhost:443", "leads off this machine"},
        {"tenant.example:443=[2001:db8::1]:443", "leads off this machine"},
        {"tenant.example:443=0.0.0.0:443", "leads off this machine"},
        {"tenant.example=127.0.0.1:443", "is not HOST:PORT=ADDRESS:PORT"},
        {"tenant.example:443=127.0.0.1", "is not HOST:PORT=ADDRESS:PORT"},
        {"tenant.example:0=127.0.0.1:443", "is not HOST:PORT=ADDRESS:PORT"},
        {"tenant.example:443=127.0.0.1:65536", "is not HOST:PORT=ADDRESS:PORT"},
        {"tenant.example:443=127.0.0.1:443=x", "is not HOST:PORT=ADDRESS:PORT"},
        {"ten ant.example:443=127.0.0.1:443", "is not HOST:PORT=ADDRESS:PORT"},
        {"tenant.example:+443=127.0.0.1:443", "is not HOST:PORT=ADDRESS:PORT"},
    };
    for (const auto& c : cases) {
        // A fresh error string for each case, so the reason checked is the one this parse wrote.
        QString error;
        EXPECT_FALSE(ConnectToMap::parse(QString::fromLatin1(c.text), &error)) << c.text;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason)))
            << c.text << ": " << error.toStdString();
    }
    // The second entry is named by its place, never by its text.
    QString error;
    // With two entries, the message names the 1-based position, here 2, and the whole message is
    // compared, so it carries neither host nor address.
    EXPECT_FALSE(ConnectToMap::parse(
        QStringLiteral("a.example:443=127.0.0.1:1,b.example:443=192.0.2.9:1"), &error));
    EXPECT_EQ(error, QStringLiteral("connect-to entry 2 leads off this machine"));
}

} // namespace
