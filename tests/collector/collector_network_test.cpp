// The real collector on a hostile network, in a private network namespace
// with a host table and resolver of its own: peers that trickle, pour or ask
// for credentials, a resolver that never answers, dead and refusing addresses,
// cookies and proxies. Every source check ends within its step's limit, the
// process ends when its work ends, and nothing is sent that should not be.
#include "CollectorMachine.h"
#include "PrivateNetwork.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QJsonObject recordFor(const QJsonObject& audit, const QString& label) {
    for (const QJsonValue& v : audit.value(QStringLiteral("sources")).toArray())
        if (v.toObject().value(QStringLiteral("instance_code")).toString() == label)
            return v.toObject();
    return {};
}

QList<QByteArray> recordedRequests(const QString& dir) {
    QList<QByteArray> requests;
    for (int n = 0;; ++n) {
        QFile file(QDir(dir).filePath(QStringLiteral("request-%1.txt").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            return requests;
        requests << file.readAll();
    }
}

// Listeners on the given IPv4 addresses at one port whose accept queues are
// full, so that the SYNs of any further connection are dropped: addresses
// that never answer a connection.
class Blackhole {
  public:
    explicit Blackhole(const QStringList& addresses) {
        for (const QString& a : addresses) {
            const int listener = socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address = addressOf(a);
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
                listen(listener, 0) < 0)
                return;
            socklen_t length = sizeof address;
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
            port_ = ntohs(address.sin_port);
            fds_ << listener;
            // The first connection fills the queue of a backlog of 0; the
            // second stays unanswered, as will every later one.
            for (int i = 0; i < 2; ++i) {
                const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
                fds_ << client;
            }
        }
        QThread::msleep(100);
    }
    ~Blackhole() {
        for (const int fd : std::as_const(fds_))
            close(fd);
    }
    int port() const { return port_; }

  private:
    sockaddr_in addressOf(const QString& text) const {
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port_));
        inet_pton(AF_INET, text.toLatin1().constData(), &address.sin_addr);
        return address;
    }

    int port_ = 0;
    QList<int> fds_;
};

// Whether the loopback interface has ::1 (the kernel may run without IPv6).
bool hasIpv6Loopback() {
    QFile interfaces(QStringLiteral("/proc/net/if_inet6"));
    return interfaces.open(QIODevice::ReadOnly) &&
           interfaces.readAll().contains("00000000000000000000000000000001");
}

} // namespace

class CollectorNetwork : public CollectorMachine {
  protected:
    void SetUp() override {
        const QString problem = privateNetworkProblem();
        if (!problem.isEmpty())
            GTEST_SKIP() << problem.toStdString();
        const QString failed = preparePrivateNetwork();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }
};

// Each misbehaving peer or resolver beside a good source, one run each: the
// source ends within one step limit with its own result and code, the run
// ends with it (also while a lookup is still blocked in the resolver), and the
// audit of both sources is delivered.
TEST_F(CollectorNetwork, EverySourceEndsWithinItsStepLimitAndTheAuditIsDelivered) {
    const QString pourDir = path(QStringLiteral("pour"));
    QDir().mkpath(pourDir);
    const int good = startServer({});
    const int trickleBody = startServer({QStringLiteral("--trickle-body")});
    const int trickleHead = startServer({QStringLiteral("--trickle-head")});
    const int endless =
        startServer({QStringLiteral("--endless-body"), QStringLiteral("--record"), pourDir});
    const int endlessHead = startServer({QStringLiteral("--endless-head")});
    const int endlessTls = startHttps(QStringLiteral("good"), {QStringLiteral("--endless-body")});
    const Blackhole dead({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
    ASSERT_GT(dead.port(), 0);
    const QJsonArray none;

    struct Row {
        QString label;
        QString url;
        int port;
        QString result;
        QString code;
        QJsonArray connectFailed;
        QString connectedTo; // the address that answered, when one did
    };
    const QList<Row> rows = {
        {"trickling-body", "http://plain.test", trickleBody, "ok", "", none, "127.0.0.1"},
        {"trickling-head", "http://plain.test", trickleHead, "timeout", "http.timeout", none,
         "127.0.0.1"},
        {"endless-body", "http://plain.test", endless, "ok", "", none, "127.0.0.1"},
        {"endless-body-tls", "https://127.0.0.1", endlessTls, "ok", "", none, "127.0.0.1"},
        {"endless-head", "http://plain.test", endlessHead, "http", "http.head_too_large", none,
         "127.0.0.1"},
        {"slow-resolver", "http://slow.test", 80, "dns", "dns.timeout", none, ""},
        {"two-dead-addresses",
         "http://dead.test",
         dead.port(),
         "timeout",
         "tcp.timeout",
         {QJsonObject{{"address", "127.0.0.2"}, {"port", dead.port()}, {"code", "tcp.timeout"}},
          QJsonObject{{"address", "127.0.0.3"}, {"port", dead.port()}, {"code", "tcp.timeout"}}},
         ""},
        {"dual-stack",
         "http://dual.test",
         good,
         "ok",
         "",
         {QJsonObject{{"address", "::1"}, {"port", good}, {"code", "tcp.refused"}}},
         "127.0.0.1"},
        // An address literal is not a name: it is connected to as it is.
        {"ipv6-literal",
         "http://[::1]",
         good,
         "refused",
         "tcp.refused",
         {QJsonObject{{"address", "::1"}, {"port", good}, {"code", "tcp.refused"}}},
         ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label.toStdString());
        if (r.connectFailed.contains(
                QJsonObject{{"address", "::1"}, {"port", good}, {"code", "tcp.refused"}}) &&
            !hasIpv6Loopback()) {
            std::printf("%s left out: this kernel gives the loopback no ::1\n",
                        qPrintable(r.label));
            continue;
        }
        QDir(ingestDir()).removeRecursively();
        const QString ingest = startIngest();
        QElapsedTimer clock;
        clock.start();
        const CollectorOutcome outcome =
            run({writeConfig(ingest, {source(r.label, r.url, r.port),
                                      source("good", "http://plain.test", good)}),
                 QStringLiteral("--timeout"), QStringLiteral("3")});
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString() << outcome.out.toStdString();
        // Within one step limit of 3 s and some time to start and deliver;
        // a limit per address would take 6 s for the two dead ones.
        EXPECT_LT(elapsed, 5000) << "the step ends within its 3 s limit, and the process with it";

        const QList<QByteArray> requests = ingestRequests();
        EXPECT_EQ(requests.size(), 1);
        if (requests.size() != 1)
            continue;
        const QJsonObject audit = auditOf(requests.first());
        const QJsonObject record = recordFor(audit, r.label);
        EXPECT_EQ(record.value("result").toString(), r.result)
            << record.value("detail").toString().toStdString();
        EXPECT_EQ(record.value("code").toString(), r.code);
        EXPECT_EQ(record.value("connect_failed").toArray(), r.connectFailed);
        EXPECT_EQ(record.value("connect")["address"].toString(), r.connectedTo);
        EXPECT_EQ(record.value("http")["status"].toInt(), r.result == "ok" ? 200 : 0);
        EXPECT_EQ(recordFor(audit, "good").value("result").toString(), "ok");
        if (r.label == "dual-stack") { // the line says which address was not reached
            const QString line = QStringLiteral("[dual-stack] Connect: 127.0.0.1:%1 in ").arg(good);
            const QString failed = QStringLiteral(" (not reached: [::1]:%1 tcp.refused)").arg(good);
            const qsizetype at = outcome.out.indexOf(line);
            EXPECT_GE(at, 0) << outcome.out.toStdString();
            EXPECT_TRUE(outcome.out.mid(at).section(QLatin1Char('\n'), 0, 0).endsWith(failed))
                << outcome.out.toStdString();
        }
    }

    // The endless body was left in the connection: the server could send no
    // more than the socket buffers of loopback hold.
    QFile sent(QDir(pourDir).filePath(QStringLiteral("sent-0.txt")));
    for (int i = 0; i < 50 && !sent.exists(); ++i)
        QThread::msleep(100);
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    EXPECT_LT(sent.readAll().toLongLong(), 32 * 1024 * 1024);
}

// A Basic challenge to a source whose URL holds a user and password, and
// cookies set by a source and by the first hop of a BIMcloud SaaS chain:
// the challenge is recorded and never answered, no cookie is sent back.
TEST_F(CollectorNetwork, SendsNoCredentialsAndNoCookiesToAnySource) {
    const QString urlPassword = QStringLiteral("url-password-77");
    const QString ingest = startIngest();
    const QString challengeDir = path(QStringLiteral("challenge"));
    const QString cookieDir = path(QStringLiteral("cookie"));
    const QString tenantDir = path(QStringLiteral("tenant"));
    for (const QString& dir : {challengeDir, cookieDir, tenantDir})
        QDir().mkpath(dir);
    const int challenge = startServer(
        {QStringLiteral("--statuses"), QStringLiteral("401"), QStringLiteral("--www-authenticate"),
         QStringLiteral("Basic realm=\"orbel\""), QStringLiteral("--record"), challengeDir});
    const int cookie = startServer({QStringLiteral("--set-cookie"),
                                    QStringLiteral("session=COOKIE-SECRET; Path=/"),
                                    QStringLiteral("--record"), cookieDir});
    const int tenant = startHttps(
        QStringLiteral("good"),
        {QStringLiteral("--statuses"), QStringLiteral("302,200"), QStringLiteral("--location"),
         QStringLiteral("/login"), QStringLiteral("--set-cookie"),
         QStringLiteral("tenant=COOKIE-SECRET; Path=/"), QStringLiteral("--record"), tenantDir});

    const QList<QJsonObject> sources = {
        source("challenged", QStringLiteral("http://svc:%1@plain.test").arg(urlPassword),
               challenge),
        source("first", QStringLiteral("http://plain.test"), cookie),
        source("second", QStringLiteral("http://plain.test/other"), cookie),
        source("tenant", QStringLiteral("https://localhost:%1").arg(tenant), QJsonValue::Null,
               QStringLiteral("bimcloud_saas")),
    };
    const CollectorOutcome outcome =
        run({writeConfig(ingest, sources), QStringLiteral("--parallel"), QStringLiteral("1"),
             QStringLiteral("--debug-dir"), path(QStringLiteral("debug"))});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    const QJsonObject audit = auditOf(ingestRequests().first());
    const QJsonObject challenged = recordFor(audit, "challenged");
    EXPECT_EQ(challenged.value("result").toString(), "ok");
    EXPECT_EQ(challenged.value("http")["status"].toInt(), 401);
    EXPECT_EQ(challenged.value("http")["auth_schemes"].toArray(), QJsonArray({"Basic"}));
    EXPECT_FALSE(recordFor(audit, "first").value("http").toObject().contains("auth_schemes"));

    struct Seen {
        QString dir;
        int requests;
    };
    // The tenant's test server redirects every request to /login: the chain
    // is followed for four hops after the source's own request.
    for (const Seen& seen : {Seen{challengeDir, 1}, Seen{cookieDir, 2}, Seen{tenantDir, 5}}) {
        SCOPED_TRACE(seen.dir.toStdString());
        const QList<QByteArray> requests = recordedRequests(seen.dir);
        EXPECT_EQ(requests.size(), seen.requests);
        for (const QByteArray& request : requests) {
            EXPECT_TRUE(request.startsWith("GET /")) << request.constData();
            EXPECT_FALSE(request.toLower().contains("\nauthorization:")) << request.constData();
            EXPECT_FALSE(request.toLower().contains("\ncookie:")) << request.constData();
            EXPECT_FALSE(request.contains("SECRET")) << request.constData();
            EXPECT_FALSE(request.contains(urlPassword.toUtf8())) << request.constData();
        }
    }
    EXPECT_TRUE(recordedRequests(tenantDir).value(1).startsWith("GET /login HTTP/1.1\r\n"))
        << "the SaaS chain was followed to its next hop";
    EXPECT_FALSE(ingestRequests().first().contains(urlPassword.toUtf8()));
    EXPECT_FALSE(outcome.out.contains(urlPassword)) << outcome.out.toStdString();
    EXPECT_FALSE(outcome.err.contains(urlPassword)) << outcome.err.toStdString();
}

// With every proxy variable pointing at a recording proxy, the source checks
// still go straight from this machine: the proxy sees none of them.
TEST_F(CollectorNetwork, SourceChecksNeverGoThroughAProxy) {
    const QString ingest = startIngest();
    const QString proxyDir = path(QStringLiteral("proxy"));
    QDir().mkpath(proxyDir);
    const int proxy = startServer({QStringLiteral("--statuses"), QStringLiteral("502"),
                                   QStringLiteral("--record"), proxyDir});
    const int plain = startServer({});
    const int good = startHttps(QStringLiteral("good"));

    QProcessEnvironment env = secretEnvironment();
    const QString proxyUrl = QStringLiteral("http://127.0.0.1:%1").arg(proxy);
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.insert(QString::fromLatin1(name), proxyUrl);
    // The ingest alone is reached directly: the delivery's own proxy rules are not tested here.
    env.insert(QStringLiteral("no_proxy"), QStringLiteral("localhost"));
    env.insert(QStringLiteral("NO_PROXY"), QStringLiteral("localhost"));

    const CollectorOutcome outcome =
        run({writeConfig(ingest, {source("http", "http://plain.test", plain),
                                  source("https", "https://127.0.0.1", good)})},
            env);
    EXPECT_TRUE(outcome.out.contains("[http] Result: ok")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains("[https] Result: ok")) << outcome.out.toStdString();
    EXPECT_TRUE(recordedRequests(proxyDir).isEmpty())
        << recordedRequests(proxyDir).value(0).constData();
}

// The ingest endpoint's name never resolves: each attempt ends at its limit,
// the audit is spooled, and the process ends with the delivery although the
// resolver still holds the lookups.
TEST_F(CollectorNetwork, AnIngestNameThatNeverResolvesHoldsNeitherTheDeliveryNorTheProcess) {
    const int plain = startServer({});
    QElapsedTimer clock;
    clock.start();
    const CollectorOutcome outcome =
        run({writeConfig(QStringLiteral("https://slow.test/wp-json/orbel-zevra/v1/audits"),
                         {source("plain", "http://plain.test", plain)}),
             QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("--retries"),
             QStringLiteral("1")});
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(outcome.exitCode, 4) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("the ingest endpoint did not answer in time"))
        << outcome.err.toStdString();
    EXPECT_EQ(spooledFiles().size(), 1);
    // Two attempts of 2 s and a pause of 0.1 s; the resolver would hold a lookup 20 s.
    EXPECT_LT(elapsed, 7000);
}
