// orbel-zevra-test-server [--tls CERT KEY] [--statuses S1,S2,...] [--record DIR]
//                         [--silent] [--location URL] [--set-cookie VALUE]
// A loopback HTTP(S) server for the collector's tests and benchmark. It
// listens on 127.0.0.1 on a free port, prints that port and a line feed on
// standard output, then answers each request with the next status of the list
// (the last one repeating), recording each request whole in DIR/request-N.txt.
// --silent accepts connections and never answers.
// A status of 0 in the list records the request and never answers it.
// --retry-after VALUE adds a Retry-After field to 429 and 503 answers.
// --trickle-head sends each answer one byte every 200 ms.
// --connect-proxy DIR makes it an HTTP CONNECT proxy to loopback instead: it
// records each tunnel's request head in DIR/connect-N.txt and every byte the
// client sent through the tunnel in DIR/tunnel-N.bin.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <cstdio>

namespace {

struct ServerOptions {
    QString cert, key, recordDir, location, cookie, retryAfter, proxyDir;
    QList<int> statuses{200};
    bool silent = false;
    bool trickleHead = false;
};

class LoopbackServer : public QTcpServer {
  public:
    explicit LoopbackServer(const ServerOptions& o) : options_(o) {
        if (!o.cert.isEmpty()) {
            QFile certFile(o.cert), keyFile(o.key);
            certFile.open(QIODevice::ReadOnly);
            keyFile.open(QIODevice::ReadOnly);
            tls_ = QSslConfiguration::defaultConfiguration();
            tls_.setLocalCertificateChain(QSslCertificate::fromData(certFile.readAll()));
            tls_.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
            tls_.setPeerVerifyMode(QSslSocket::VerifyNone);
            useTls_ = true;
        }
    }

  protected:
    void incomingConnection(qintptr handle) override {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(handle);
        if (options_.silent)
            return; // kept open, never read, never answered
        auto* buffer = new QByteArray;
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray& line : buffer->left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer->size() < headEnd + 4 + length)
                return;
            answer(socket, *buffer);
            buffer->clear();
        });
        connect(socket, &QSslSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QSslSocket::errorOccurred, socket, [socket] { socket->abort(); });
        if (useTls_) {
            socket->setSslConfiguration(tls_);
            socket->startServerEncryption();
        }
    }

  private:
    void answer(QSslSocket* socket, const QByteArray& request) {
        const int n = count_++;
        if (!options_.recordDir.isEmpty()) {
            QFile record(
                QDir(options_.recordDir).filePath(QStringLiteral("request-%1.txt").arg(n)));
            if (record.open(QIODevice::WriteOnly))
                record.write(request);
        }
        const int status = options_.statuses.at(qMin(n, int(options_.statuses.size()) - 1));
        if (status == 0)
            return; // recorded, never answered
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) +
                              " Test\r\n"
                              "Server: orbel-test-server\r\n"
                              "Content-Type: text/plain\r\n"
                              "Content-Length: 3\r\n"
                              "Connection: close\r\n";
        if (!options_.location.isEmpty())
            response += "Location: " + options_.location.toUtf8() + "\r\n";
        if (!options_.cookie.isEmpty())
            response += "Set-Cookie: " + options_.cookie.toUtf8() + "\r\n";
        if (!options_.retryAfter.isEmpty() && (status == 429 || status == 503))
            response += "Retry-After: " + options_.retryAfter.toUtf8() + "\r\n";
        response += "\r\nok\n";
        if (options_.trickleHead) {
            trickle(socket, response);
            return;
        }
        socket->write(response);
        socket->disconnectFromHost();
    }

    // One byte every 200 ms until the answer is out or the client is gone.
    static void trickle(QSslSocket* socket, const QByteArray& rest) {
        if (rest.isEmpty()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(rest.left(1));
        QTimer::singleShot(200, socket, [socket, rest] { trickle(socket, rest.mid(1)); });
    }

    ServerOptions options_;
    QSslConfiguration tls_;
    bool useTls_ = false;
    int count_ = 0;
};

// An HTTP CONNECT proxy to loopback ports that records what passes.
class ConnectProxy : public QTcpServer {
  public:
    explicit ConnectProxy(const QString& dir) : dir_(dir) {}

  protected:
    void incomingConnection(qintptr handle) override {
        auto* client = new QTcpSocket(this);
        client->setSocketDescriptor(handle);
        auto* upstream = new QTcpSocket(this);
        auto* head = new QByteArray;
        const int n = count_++;
        auto record = [this, n](const char* kind, const QByteArray& bytes) {
            QFile file(QDir(dir_).filePath(
                QStringLiteral("%1-%2.%3")
                    .arg(QLatin1String(kind))
                    .arg(n)
                    .arg(QLatin1String(qstrcmp(kind, "connect") == 0 ? "txt" : "bin"))));
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write(bytes);
        };
        connect(client, &QTcpSocket::readyRead, client, [=] {
            const QByteArray bytes = client->readAll();
            if (upstream->state() == QAbstractSocket::ConnectedState && head->isEmpty()) {
                record("tunnel", bytes);
                upstream->write(bytes);
                return;
            }
            *head += bytes;
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            record("connect", head->left(end + 4));
            const QList<QByteArray> words = head->left(head->indexOf("\r\n")).split(' ');
            const QByteArray target = words.value(1);
            const QByteArray host = target.left(target.lastIndexOf(':'));
            if (words.value(0) != "CONNECT" || (host != "localhost" && host != "127.0.0.1")) {
                client->write("HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            head->clear();
            connect(upstream, &QTcpSocket::connected, client,
                    [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
            upstream->connectToHost(QHostAddress::LocalHost,
                                    quint16(target.mid(target.lastIndexOf(':') + 1).toUInt()));
        });
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client,
                [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client, upstream, head] {
            upstream->disconnectFromHost();
            delete head;
            client->deleteLater();
            upstream->deleteLater();
        });
    }

  private:
    QString dir_;
    int count_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    ServerOptions o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto next = [&] { return i + 1 < args.size() ? args.at(++i) : QString(); };
        if (a == QLatin1String("--tls")) {
            o.cert = next();
            o.key = next();
        } else if (a == QLatin1String("--statuses")) {
            o.statuses.clear();
            for (const QString& s : next().split(QLatin1Char(',')))
                o.statuses << s.toInt();
        } else if (a == QLatin1String("--record")) {
            o.recordDir = next();
        } else if (a == QLatin1String("--silent")) {
            o.silent = true;
        } else if (a == QLatin1String("--location")) {
            o.location = next();
        } else if (a == QLatin1String("--set-cookie")) {
            o.cookie = next();
        } else if (a == QLatin1String("--retry-after")) {
            o.retryAfter = next();
        } else if (a == QLatin1String("--trickle-head")) {
            o.trickleHead = true;
        } else if (a == QLatin1String("--connect-proxy")) {
            o.proxyDir = next();
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    ConnectProxy proxy(o.proxyDir);
    LoopbackServer loopback(o);
    QTcpServer& server = o.proxyDir.isEmpty() ? static_cast<QTcpServer&>(loopback) : proxy;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    return app.exec();
}
