// orbel-zevra-test-server [--tls CERT KEY] [--statuses S1,S2,...] [--record DIR]
//                         [--silent] [--location URL] [--set-cookie VALUE]
//                         [--www-authenticate VALUE]
//                         [--trickle-head | --trickle-body | --endless-head | --endless-body]
//                         [--delay-ms N]
// A loopback HTTP(S) server for the collector's tests and benchmark. It
// listens on 127.0.0.1 on a free port, prints that port and a line feed on
// standard output, then answers each request with the next status of the list
// (the last one repeating), recording each request whole in DIR/request-N.txt.
// --silent accepts connections and never answers. --delay-ms waits N ms
// after each request (recorded at once) before answering it.
// A status of 0 in the list records the request and never answers it.
// --retry-after VALUE adds a Retry-After field to 429 and 503 answers.
// --trickle-answer sends each answer one byte every 200 ms.
// --connect-proxy DIR makes it an HTTP CONNECT proxy to loopback instead: it
// records each tunnel's request head in DIR/connect-N.txt and every byte the
// client sent through the tunnel in DIR/tunnel-N.bin; with
// --proxy-credentials USER:PASSWORD it requires them as Basic credentials.
// --socks5-proxy DIR does the same as a SOCKS5 proxy.
// Misbehaving answers: --trickle-head sends a status line, then one byte of a
// header field a second, forever; --trickle-body a whole head, then one byte
// of the body a second; --endless-head a status line, then one header field
// without end, and --endless-body a head, then a body without end, as fast as
// the client takes them, writing how many bytes were sent in all to
// DIR/sent-N.txt once the client has gone.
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
    int delayMs = 0;
    bool trickleAnswer = false;
    bool socks = false;
    QByteArray proxyCredentials; // user:password the CONNECT proxy requires
    QString authenticate;
    QString misbehave; // "trickle-head", "trickle-body", "endless-head" or "endless-body"
};

// Writes one byte every second for as long as the connection lasts.
void trickle(QSslSocket* socket) {
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("a"); });
    timer->start(1000);
}

// Keeps the connection's send buffer full; records the bytes sent when it ends.
void pourEndlessly(QSslSocket* socket, const QString& sentFile) {
    auto* sent = new qint64(0);
    const QByteArray chunk(64 * 1024, 'x');
    auto pour = [socket, sent, chunk] {
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * chunk.size()) {
            socket->write(chunk);
            *sent += chunk.size();
        }
    };
    QObject::connect(socket, &QSslSocket::bytesWritten, socket, pour);
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pour);
    QObject::connect(socket, &QObject::destroyed, [sent, sentFile] {
        QFile record(sentFile);
        if (!sentFile.isEmpty() && record.open(QIODevice::WriteOnly))
            record.write(QByteArray::number(*sent));
        delete sent;
    });
    pour();
}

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
    QString recordFile(const QString& name) const {
        return options_.recordDir.isEmpty() ? QString() : QDir(options_.recordDir).filePath(name);
    }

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
        if (options_.misbehave == QLatin1String("trickle-head")) {
            socket->write("HTTP/1.1 200 Test\r\nX-Slow: ");
            trickle(socket);
            return;
        }
        if (options_.misbehave == QLatin1String("trickle-body")) {
            socket->write("HTTP/1.1 200 Test\r\nServer: orbel-test-server\r\n"
                          "Content-Length: 100000\r\n\r\n");
            trickle(socket);
            return;
        }
        if (options_.misbehave == QLatin1String("endless-body")) {
            socket->write("HTTP/1.1 200 Test\r\nServer: orbel-test-server\r\n"
                          "Connection: close\r\n\r\n");
            pourEndlessly(socket, recordFile(QStringLiteral("sent-%1.txt").arg(n)));
            return;
        }
        if (options_.misbehave == QLatin1String("endless-head")) {
            socket->write("HTTP/1.1 200 Test\r\nX-Endless: ");
            pourEndlessly(socket, recordFile(QStringLiteral("sent-%1.txt").arg(n)));
            return;
        }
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
        if (!options_.authenticate.isEmpty())
            response += "WWW-Authenticate: " + options_.authenticate.toUtf8() + "\r\n";
        response += "\r\nok\n";
        if (options_.delayMs > 0) {
            QTimer::singleShot(options_.delayMs, socket, [socket, response] {
                socket->write(response);
                socket->disconnectFromHost();
            });
            return;
        }
        if (options_.trickleAnswer) {
            trickleAnswer(socket, response);
            return;
        }
        socket->write(response);
        socket->disconnectFromHost();
    }

    // One byte every 200 ms until the answer is out or the client is gone.
    static void trickleAnswer(QSslSocket* socket, const QByteArray& rest) {
        if (rest.isEmpty()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(rest.left(1));
        QTimer::singleShot(200, socket, [socket, rest] { trickleAnswer(socket, rest.mid(1)); });
    }

    ServerOptions options_;
    QSslConfiguration tls_;
    bool useTls_ = false;
    int count_ = 0;
};

// A proxy to loopback ports that records what passes: HTTP CONNECT (with
// Basic credentials required when given) or SOCKS5 without authentication.
class RecordingProxy : public QTcpServer {
  public:
    RecordingProxy(const QString& dir, bool socks, const QByteArray& credentials)
        : dir_(dir), socks_(socks), credentials_(credentials) {}

  protected:
    void incomingConnection(qintptr handle) override {
        auto* client = new QTcpSocket(this);
        client->setSocketDescriptor(handle);
        auto* upstream = new QTcpSocket(this);
        auto* head = new QByteArray;
        auto* stage = new int(0); // 0 start, 1 SOCKS5 greeted, 2 tunnel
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
        auto open = [=](const QByteArray& host, quint16 port, const QByteArray& established) {
            if (host != "localhost" && host != "127.0.0.1" && host != "::1") {
                client->disconnectFromHost();
                return;
            }
            connect(upstream, &QTcpSocket::connected, client, [=] {
                *stage = 2;
                client->write(established);
            });
            upstream->connectToHost(QHostAddress::LocalHost, port);
        };
        connect(client, &QTcpSocket::readyRead, client, [=, this] {
            const QByteArray bytes = client->readAll();
            if (*stage == 2) {
                record("tunnel", bytes);
                upstream->write(bytes);
                return;
            }
            *head += bytes;
            if (socks_) {
                readSocks(client, *head, *stage, record, open);
                return;
            }
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray request = head->left(end + 4);
            head->clear();
            record("connect", request);
            const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
            const QByteArray target = words.value(1);
            if (words.value(0) != "CONNECT") {
                client->write("HTTP/1.1 405 Not Allowed\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            if (!credentials_.isEmpty() && !request.contains("\r\nProxy-Authorization: Basic " +
                                                             credentials_.toBase64() + "\r\n")) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"test\"\r\n"
                              "Content-Length: 0\r\n\r\n");
                return;
            }
            open(target.left(target.lastIndexOf(':')),
                 quint16(target.mid(target.lastIndexOf(':') + 1).toUInt()),
                 "HTTP/1.1 200 Connection established\r\n\r\n");
        });
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client,
                [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client, upstream, head, stage] {
            upstream->disconnectFromHost();
            delete head;
            delete stage;
            client->deleteLater();
            upstream->deleteLater();
        });
    }

  private:
    // The greeting (answered "no authentication"), then the CONNECT request
    // with an address or a name, recorded as "SOCKS5 CONNECT host:port".
    template <typename Record, typename Open>
    static void readSocks(QTcpSocket* client, QByteArray& head, int& stage, Record record,
                          Open open) {
        const auto byte = [&head](qsizetype i) { return quint8(head.at(i)); };
        if (stage == 0) {
            if (head.size() < 2 || head.size() < 2 + byte(1))
                return;
            head.remove(0, 2 + byte(1));
            client->write(QByteArray("\x05\x00", 2));
            stage = 1;
        }
        if (head.size() < 5 || byte(0) != 5 || byte(1) != 1)
            return;
        QByteArray host;
        qsizetype at = 4;
        if (byte(3) == 1 && head.size() >= 10) {
            host = QHostAddress(quint32(byte(4)) << 24 | quint32(byte(5)) << 16 |
                                quint32(byte(6)) << 8 | byte(7))
                       .toString()
                       .toLatin1();
            at = 8;
        } else if (byte(3) == 3 && head.size() >= 7 + byte(4)) {
            host = head.mid(5, byte(4));
            at = 5 + byte(4);
        } else if (byte(3) == 4 && head.size() >= 22) {
            Q_IPV6ADDR address;
            for (int i = 0; i < 16; ++i)
                address[i] = byte(4 + i);
            host = QHostAddress(address).toString().toLatin1();
            at = 20;
        } else {
            return;
        }
        const quint16 port = quint16(byte(at) << 8 | byte(at + 1));
        head.clear();
        record("connect", "SOCKS5 CONNECT " + host + ':' + QByteArray::number(port) + "\r\n");
        open(host, port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    }

    QString dir_;
    bool socks_;
    QByteArray credentials_;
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
        } else if (a == QLatin1String("--delay-ms")) {
            o.delayMs = next().toInt();
        } else if (a == QLatin1String("--retry-after")) {
            o.retryAfter = next();
        } else if (a == QLatin1String("--trickle-answer")) {
            o.trickleAnswer = true;
        } else if (a == QLatin1String("--connect-proxy")) {
            o.proxyDir = next();
        } else if (a == QLatin1String("--socks5-proxy")) {
            o.proxyDir = next();
            o.socks = true;
        } else if (a == QLatin1String("--proxy-credentials")) {
            o.proxyCredentials = next().toUtf8();
        } else if (a == QLatin1String("--www-authenticate")) {
            o.authenticate = next();
        } else if (a == QLatin1String("--trickle-head") || a == QLatin1String("--trickle-body") ||
                   a == QLatin1String("--endless-head") || a == QLatin1String("--endless-body")) {
            o.misbehave = a.mid(2);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    RecordingProxy proxy(o.proxyDir, o.socks, o.proxyCredentials);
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
