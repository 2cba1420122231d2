#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// What one collector run left behind.
struct CollectorOutcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// A loopback world for the real collector: a throwaway certificate authority
// and server certificates (made once per test program with `openssl`), test
// servers started as child processes, a configuration file, a spool folder
// and a debug folder in a temporary folder. The token and the BIMcloud
// password given to the collector are the test's secrets.
class CollectorMachine : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void TearDown() override;

    static QString pki(const QString& file);

    // Starts the test server with the given arguments; returns its port.
    int startServer(const QStringList& args);
    // https with one of the certificates of the test authority: good, expired,
    // wrongname or stranger (signed by an authority nobody trusts).
    int startHttps(const QString& cert, const QStringList& more = {});
    // A port on 127.0.0.1 that nothing listens on.
    static int closedPort();

    QString path(const QString& name) const { return dir_.filePath(name); }
    QString spoolDir() const { return path(QStringLiteral("spool")); }
    QString ingestDir() const { return path(QStringLiteral("ingest")); }
    // An HTTPS ingest recording into ingestDir(), answering the given statuses.
    QString startIngest(const QString& statuses = QStringLiteral("200"),
                        const QStringList& more = {});
    // A recording proxy to loopback (records in proxyDir()): "--connect-proxy"
    // (HTTP CONNECT) or "--socks5-proxy", with more arguments; returns its port.
    int startProxy(const QString& kind, const QStringList& more = {});
    QString proxyDir() const { return path(QStringLiteral("proxy")); }
    // The files the proxy recorded with that prefix ("connect" or "tunnel"), in order.
    QList<QByteArray> proxyRecords(const QString& kind) const;
    static QString ingestUrl(int port);

    // One source object of the configuration.
    static QJsonObject source(const QString& label, const QString& url, const QJsonValue& port,
                              const QString& type = QStringLiteral("bimcloud_local"));
    // Writes full-config.json; returns its path.
    QString writeConfig(const QString& endpoint, const QList<QJsonObject>& sources);
    QString writeConfigText(const QByteArray& text);

    // Runs the collector with the test's secrets in its environment (unless
    // env is given), short timeouts and this test's spool folder.
    CollectorOutcome run(const QStringList& args,
                         std::optional<QProcessEnvironment> env = std::nullopt);
    // The collector's arguments in run(): the test's own come last, so they win.
    QStringList collectorArguments(const QStringList& args) const;
    // Starts the collector as run() does, without waiting for its end.
    void startCollector(QProcess& collector, const QStringList& args,
                        std::optional<QProcessEnvironment> env = std::nullopt);
    // Waits for a started collector to end (a minute at most).
    static CollectorOutcome finish(QProcess& collector);
    QProcessEnvironment secretEnvironment() const;

    // The requests that the ingest recorded, in order.
    QList<QByteArray> ingestRequests() const;
    static QByteArray bodyOf(const QByteArray& request);
    // The value of a header field of a recorded request; empty when absent.
    static QByteArray headerOf(const QByteArray& request, const QByteArray& name);
    // When the ingest recorded request n (its file's modification time).
    QDateTime ingestRequestTime(int n) const;
    static QJsonObject auditOf(const QByteArray& request);
    QStringList spooledFiles() const;

    // No secret of the test in the outcome, or in any file below the folder.
    void expectNoSecret(const CollectorOutcome& outcome) const;

    const QString token = QStringLiteral("tok-7a1f-SECRET-e9c2");
    const QString password = QStringLiteral("pw-SECRET-b41d with spaces");

  private:
    static std::unique_ptr<QTemporaryDir> pki_;
    QTemporaryDir dir_;
    QList<QProcess*> servers_;
};
