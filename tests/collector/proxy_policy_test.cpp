// Which proxy the delivery takes from the environment, as curl reads it.
#include "collector/ProxyPolicy.h"

#include <gtest/gtest.h>

namespace {

QProcessEnvironment environment(const QList<QPair<QString, QString>>& variables) {
    QProcessEnvironment env;
    for (const auto& [name, value] : variables)
        env.insert(name, value);
    return env;
}

const QUrl endpoint(QStringLiteral("https://portal.example.com/wp-json/orbel-zevra/v1/audits"));

} // namespace

TEST(IngestProxyChoice, ReadsTheVariablesAsCurlDoes) {
    struct Case {
        const char* name;
        QList<QPair<QString, QString>> variables;
        QNetworkProxy::ProxyType type;
        QString host;
        int port;
        QString variable;
        QString display;
        QString user;
        QString password;
    };
    const auto http = QNetworkProxy::HttpProxy;
    const auto socks = QNetworkProxy::Socks5Proxy;
    const auto none = QNetworkProxy::NoProxy;
    const QList<Case> cases = {
        {"nothing set", {}, none, "", 0, "", "", "", ""},
        {"http_proxy is for http only",
         {{"http_proxy", "http://p:3128"}},
         none,
         "",
         0,
         "",
         "",
         "",
         ""},
        {"https_proxy",
         {{"https_proxy", "http://proxy.lan:3128"}},
         http,
         "proxy.lan",
         3128,
         "https_proxy",
         "http://proxy.lan:3128",
         "",
         ""},
        {"lower case first",
         {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
         http,
         "low",
         1,
         "https_proxy",
         "http://low:1",
         "",
         ""},
        {"empty lower case is unset",
         {{"https_proxy", " "}, {"HTTPS_PROXY", "http://up:2"}},
         http,
         "up",
         2,
         "HTTPS_PROXY",
         "http://up:2",
         "",
         ""},
        {"https before all",
         {{"ALL_PROXY", "socks5://all:9"}, {"HTTPS_PROXY", "http://up:2"}},
         http,
         "up",
         2,
         "HTTPS_PROXY",
         "http://up:2",
         "",
         ""},
        {"all_proxy",
         {{"all_proxy", "socks5h://all"}},
         socks,
         "all",
         1080,
         "all_proxy",
         "socks5h://all:1080",
         "",
         ""},
        {"ALL_PROXY socks5",
         {{"ALL_PROXY", "SOCKS5://10.0.0.1:1081"}},
         socks,
         "10.0.0.1",
         1081,
         "ALL_PROXY",
         "socks5://10.0.0.1:1081",
         "",
         ""},
        {"bare host:port is http",
         {{"https_proxy", "proxy.lan:8080"}},
         http,
         "proxy.lan",
         8080,
         "https_proxy",
         "http://proxy.lan:8080",
         "",
         ""},
        {"http default port",
         {{"https_proxy", "http://proxy.lan/"}},
         http,
         "proxy.lan",
         80,
         "https_proxy",
         "http://proxy.lan:80",
         "",
         ""},
        {"IPv6 proxy",
         {{"https_proxy", "http://[fd00::1]:3128"}},
         http,
         "fd00::1",
         3128,
         "https_proxy",
         "http://[fd00::1]:3128",
         "",
         ""},
        {"credentials, kept out of the display",
         {{"https_proxy", "http://us%40er:p%3Ass@proxy.lan:3128"}},
         http,
         "proxy.lan",
         3128,
         "https_proxy",
         "http://proxy.lan:3128",
         "us@er",
         "p:ss"},
        {"no_proxy suffix",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "intranet, example.com"}},
         none,
         "",
         0,
         "",
         "",
         "",
         ""},
        {"NO_PROXY when no_proxy is unset",
         {{"https_proxy", "http://p:1"}, {"NO_PROXY", ".example.com"}},
         none,
         "",
         0,
         "",
         "",
         "",
         ""},
        {"no_proxy that does not match",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "ple.com,other.example.com"}},
         http,
         "p",
         1,
         "https_proxy",
         "http://p:1",
         "",
         ""},
        {"an unusable URL beside a matching no_proxy is not used",
         {{"https_proxy", "ftp://p:1"}, {"no_proxy", "*"}},
         none,
         "",
         0,
         "",
         "",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IngestProxy choice = chooseIngestProxy(endpoint, environment(c.variables));
        EXPECT_EQ(choice.error, QString());
        EXPECT_EQ(choice.proxy.type(), c.type);
        EXPECT_EQ(choice.direct(), c.type == none);
        EXPECT_EQ(choice.variable, c.variable);
        if (c.type == none)
            continue;
        EXPECT_EQ(choice.proxy.hostName(), c.host);
        EXPECT_EQ(choice.proxy.port(), c.port);
        EXPECT_EQ(choice.display(), c.display);
        EXPECT_EQ(choice.proxy.user(), c.user);
        EXPECT_EQ(choice.proxy.password(), c.password);
    }
}

TEST(IngestProxyChoice, Socks5hLeavesNamesToTheProxyAndSocks5ResolvesThemHere) {
    const auto lookup = [](const QString& url) {
        return chooseIngestProxy(endpoint, environment({{"all_proxy", url}}))
            .proxy.capabilities()
            .testFlag(QNetworkProxy::HostNameLookupCapability);
    };
    EXPECT_TRUE(lookup(QStringLiteral("socks5h://p:1")));
    EXPECT_FALSE(lookup(QStringLiteral("socks5://p:1")));
}

TEST(IngestProxyChoice, AnUnusableUrlIsAnErrorNamingItsVariableNeverADirectSend) {
    struct Case {
        const char* name;
        QString value;
        QString error;
    };
    const QList<Case> cases = {
        {"https scheme", "https://proxy.lan:443",
         "the scheme https:// is not supported (http://, socks5:// or socks5h:// are)"},
        {"socks4", "socks4://proxy.lan", "the scheme socks4:// is not supported"},
        {"no host", "http://:3128", "it names no proxy host"},
        {"port zero", "http://proxy.lan:0", "the port is not a number from 1 to 65535"},
        {"port too large", "proxy.lan:70000", "it is not a URL of the form scheme://host:port"},
        {"a path", "http://proxy.lan:3128/some/path", "a proxy URL has no path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IngestProxy choice =
            chooseIngestProxy(endpoint, environment({{"HTTPS_PROXY", c.value}}));
        EXPECT_TRUE(choice.error.startsWith(c.error)) << choice.error.toStdString();
        EXPECT_EQ(choice.variable, QStringLiteral("HTTPS_PROXY"));
    }
}

TEST(IngestProxyChoice, NoProxyMatchesNamesBySuffixAndAddressesExactly) {
    struct Case {
        QString list;
        QString host;
        bool matches;
    };
    const QList<Case> cases = {
        {"example.com", "example.com", true},
        {"example.com", "portal.example.com", true},
        {".example.com", "portal.example.com", true},
        {".example.com", "example.com", true},
        {"example.com", "badexample.com", false},
        {"EXAMPLE.com.", "Portal.Example.COM", true},
        {"a, b ,portal.example.com", "portal.example.com", true},
        {"*", "anything", true},
        {"", "example.com", false},
        {",,", "example.com", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"0.0.1", "127.0.0.1", false},
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"localhost", "127.0.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noProxyMatches(c.list, c.host), c.matches)
            << c.list.toStdString() << " / " << c.host.toStdString();
}
