/*
 * Implements the loopback fixture for the collector. Once per suite, a script run under bash fills
 * a temporary folder with the test authority's certificates and keys. Each test starts test
 * servers as child processes, and each server writes its port on the first line of its output. The
 * ingest server records every request as a numbered file, which the helpers below read back and
 * split into header and body. The collector runs under secretEnvironment() with short timeouts,
 * and expectNoSecret() scans its output and the test folder. SetUpTestSuite() must run before
 * pki() is used, and TearDown() kills every server a test started.
 */
#include "CollectorMachine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

// Shared by every test of the suite. It lives from SetUpTestSuite() to TearDownTestSuite().
std::unique_ptr<QTemporaryDir> CollectorMachine::pki_;

void CollectorMachine::SetUpTestSuite() {
    pki_ = std::make_unique<QTemporaryDir>();
    QProcess make;
    // The script gets the temporary folder as its argument and writes the certificate and key
    // files there.
    make.start(QStringLiteral("/bin/bash"), {QStringLiteral(ORBEL_TEST_PKI_SCRIPT), pki_->path()});
    ASSERT_TRUE(make.waitForFinished(30000));
    // The script's stderr is printed on failure.
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().constData();
}

void CollectorMachine::TearDownTestSuite() {
    pki_.reset();
}

void CollectorMachine::TearDown() {
    // The servers are killed, not asked to end, then waited for and deleted. servers_ owns these
    // pointers.
    for (QProcess* server : std::as_const(servers_)) {
        server->kill();
        server->waitForFinished(5000);
        delete server;
    }
    servers_.clear();
}

QString CollectorMachine::pki(const QString& file) {
    return pki_->filePath(file);
}

int CollectorMachine::startServer(const QStringList& args) {
    auto* server = new QProcess;
    // The process joins servers_ before it starts, so TearDown() cleans up even a server that
    // failed to start.
    servers_ << server;
    // The server's stderr goes into the test's own output.
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->start(QStringLiteral(ORBEL_TEST_SERVER), args);
    if (!server->waitForStarted(10000))
        return 0;
    // Returns 0 if the server never started or stayed silent for 10 seconds between reads.
    while (!server->canReadLine())
        if (!server->waitForReadyRead(10000))
            return 0;
    // A first line that is not a number also gives 0.
    return server->readLine().trimmed().toInt();
}

int CollectorMachine::startHttps(const QString& cert, const QStringList& more) {
    // For cert "good", the server gets --tls, good.pem and good.key from the authority's folder,
    // followed by the caller's arguments.
    return startServer(QStringList{QStringLiteral("--tls"), pki(cert + QStringLiteral(".pem")),
                                   pki(cert + QStringLiteral(".key"))} +
                       more);
}

int CollectorMachine::closedPort() {
    QTcpServer probe;
    // Port 0 makes the system choose a free port. After close() nothing listens on it.
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

QString CollectorMachine::startIngest(const QString& statuses, const QStringList& more) {
    QDir().mkpath(ingestDir());
    const int port =
        startHttps(QStringLiteral("good"), QStringList{QStringLiteral("--statuses"), statuses,
                                                       QStringLiteral("--record"), ingestDir()} +
                                               more);
    return ingestUrl(port);
}

int CollectorMachine::startProxy(const QString& kind, const QStringList& more) {
    QDir().mkpath(proxyDir());
    // kind is the first argument, such as "--connect-proxy", followed by the record folder.
    return startServer(QStringList{kind, proxyDir()} + more);
}

QList<QByteArray> CollectorMachine::proxyRecords(const QString& kind) const {
    QList<QByteArray> records;
    // Here kind is a record prefix, "connect" or "tunnel", not the option that startProxy() takes.
    // Connect records end in .txt and the others in .bin.
    const QString suffix =
        kind == QLatin1String("connect") ? QStringLiteral("txt") : QStringLiteral("bin");
    // Numbers 0 to 99 are tried and missing ones are skipped, so a gap does not end the list,
    // unlike in ingestRequests().
    for (int n = 0; n < 100; ++n) {
        QFile file(
            QDir(proxyDir()).filePath(QStringLiteral("%1-%2.%3").arg(kind).arg(n).arg(suffix)));
        if (file.open(QIODevice::ReadOnly))
            records << file.readAll();
    }
    return records;
}

QString CollectorMachine::ingestUrl(int port) {
    return QStringLiteral("https://localhost:%1/wp-json/orbel-zevra/v1/audits").arg(port);
}

// port is a QJsonValue, so a test can write a number, a string or null.
QJsonObject CollectorMachine::source(const QString& label, const QString& url,
                                     const QJsonValue& port, const QString& type) {
    // password_env names a variable that holds no password: the loopback
    // server is no manager, so these sources stop after the outside checks. A
    // source that signs in names KELDRATH_CLIENT_BIMCLOUD_PASSWORD
    // (manager_signin_test).
    return QJsonObject{{QStringLiteral("source_type"), type},
                       {QStringLiteral("client_code"), QStringLiteral("ABC")},
                       {QStringLiteral("client_name"), QStringLiteral("ABC")},
                       {QStringLiteral("instance_code"), label},
                       {QStringLiteral("url"), url},
                       {QStringLiteral("port"), port},
                       {QStringLiteral("username"), QStringLiteral("svc")},
                       {QStringLiteral("password_env"), QStringLiteral("ORBEL_TEST_NO_PASSWORD")},
                       {QStringLiteral("expected_cadence_hours"), 24}};
}

QString CollectorMachine::writeConfig(const QString& endpoint, const QList<QJsonObject>& sources) {
    QJsonArray list;
    for (const QJsonObject& s : sources)
        list.append(s);
    const QJsonObject doc{
        {QStringLiteral("ingest"),
         QJsonObject{{QStringLiteral("endpoint"), endpoint},
                     {QStringLiteral("token_env"), QStringLiteral("ORBEL_ZEVRA_COLLECTOR_TOKEN")}}},
        {QStringLiteral("sources"), list}};
    return writeConfigText(QJsonDocument(doc).toJson());
}

QString CollectorMachine::writeConfigText(const QByteArray& text) {
    // The config folder is created first. Truncate replaces any earlier config in the same test.
    QDir().mkpath(path(QStringLiteral("config")));
    const QString file = path(QStringLiteral("config/full-config.json"));
    QFile out(file);
    // EXPECT rather than ASSERT, so the path is returned even when the file could not be opened.
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(text);
    return file;
}

QProcessEnvironment CollectorMachine::secretEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_COLLECTOR_TOKEN"), token);
    env.insert(QStringLiteral("KELDRATH_CLIENT_BIMCLOUD_PASSWORD"), password);
    // The SaaS sign-in's tools: the build's keychain stand-in over files of
    // this machine (a user's login keychain, and the System keychain of
    // root's runs, as CI runs as root), and no browser unless a test gives one.
    env.insert(QStringLiteral("ORBEL_ZEVRA_TEST_KEYCHAIN_TOOL"),
               QStringLiteral(ORBEL_SECURITY_TOOL));
    env.insert(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"),
               path(QStringLiteral("login.keychain")));
    env.insert(QStringLiteral("ORBEL_ZEVRA_TEST_SYSTEM_KEYCHAIN"),
               path(QStringLiteral("System.keychain")));
    env.insert(QStringLiteral("ORBEL_ZEVRA_TEST_BROWSER_OPENER"),
               path(QStringLiteral("no-browser")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // The caller's proxies are not the test world's.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.remove(QLatin1String(name));
    return env;
}

CollectorOutcome CollectorMachine::run(const QStringList& args,
                                       std::optional<QProcessEnvironment> env) {
    QProcess collector;
    startCollector(collector, args, std::move(env));
    return finish(collector);
}

QStringList CollectorMachine::collectorArguments(const QStringList& args) const {
    return QStringList{QStringLiteral("--ca-file"),     pki(QStringLiteral("ca.pem")),
                       QStringLiteral("--spool-dir"),   spoolDir(),
                       QStringLiteral("--timeout"),     QStringLiteral("1"),
                       QStringLiteral("--retry-delay"), QStringLiteral("0.1")} +
           args;
}

void CollectorMachine::startCollector(QProcess& collector, const QStringList& args,
                                      std::optional<QProcessEnvironment> env) {
    // A given env replaces the whole environment, secrets included, so a caller that wants them
    // must add them itself.
    collector.setProcessEnvironment(env ? *env : secretEnvironment());
    collector.start(QStringLiteral(ORBEL_COLLECTOR_BIN), collectorArguments(args));
}

CollectorOutcome CollectorMachine::finish(QProcess& collector) {
    CollectorOutcome outcome;
    // After a minute the collector is killed and the test fails. The kill gives a crash exit, so
    // exitCode becomes -1.
    if (!collector.waitForFinished(60000)) {
        collector.kill();
        collector.waitForFinished();
        ADD_FAILURE() << "the collector did not end";
    }
    outcome.exitCode = collector.exitStatus() == QProcess::NormalExit ? collector.exitCode() : -1;
    // Output is read only after the process has ended.
    outcome.out = QString::fromUtf8(collector.readAllStandardOutput());
    outcome.err = QString::fromUtf8(collector.readAllStandardError());
    return outcome;
}

QList<QByteArray> CollectorMachine::ingestRequests() const {
    QList<QByteArray> requests;
    // Stops at the first missing number, so request-0.txt, request-1.txt and so on must be
    // contiguous.
    for (int n = 0;; ++n) {
        QFile file(QDir(ingestDir()).filePath(QStringLiteral("request-%1.txt").arg(n)));
        if (!file.open(QIODevice::ReadOnly))
            return requests;
        requests << file.readAll();
    }
}

QByteArray CollectorMachine::headerOf(const QByteArray& request, const QByteArray& name) {
    // Only the header block before the blank line is searched. Splitting on '\n' leaves a '\r' on
    // each line, which trimmed() removes from the value. For "Content-Type: application/json\r"
    // and the name "content-type", the result is application/json.
    const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        // colon > 0 skips lines that start with a colon or have none, and names are compared
        // case-insensitively.
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

QDateTime CollectorMachine::ingestRequestTime(int n) const {
    return QFileInfo(QDir(ingestDir()).filePath(QStringLiteral("request-%1.txt").arg(n)))
        .fileTime(QFileDevice::FileModificationTime);
}

QByteArray CollectorMachine::bodyOf(const QByteArray& request) {
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

QJsonObject CollectorMachine::auditOf(const QByteArray& request) {
    // A body that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(bodyOf(request)).object();
}

QStringList CollectorMachine::spooledFiles() const {
    // Sorted by name.
    return QDir(spoolDir()).entryList(QDir::Files, QDir::Name);
}

void CollectorMachine::expectNoSecret(const CollectorOutcome& outcome) const {
    // The bare SECRET fragment, present in both the token and the password, also catches a partial
    // leak of either one.
    const QString secretParts[] = {token, password, QStringLiteral("SECRET")};
    for (const QString& secret : secretParts) {
        EXPECT_FALSE(outcome.out.contains(secret)) << "stdout holds a secret";
        EXPECT_FALSE(outcome.err.contains(secret)) << "stderr holds a secret";
    }
    // Spool, debug and configuration folders; the ingest's own records hold
    // the Authorization header by design and are left out.
    QDirIterator it(dir_.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file.startsWith(ingestDir()))
            continue;
        QFile f(file);
        // An unreadable file ends the scan of the remaining files.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        for (const QString& secret : secretParts)
            EXPECT_FALSE(bytes.contains(secret.toUtf8()))
                << "a secret is in " << file.toStdString();
    }
}
