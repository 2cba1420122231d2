// orbel-zevra-test-server [--tls CERT KEY] [--statuses S1,S2,...] [--record DIR]
//                         [--silent] [--location URL] [--set-cookie VALUE]
//                         [--trickle-head]
// A loopback HTTP(S) server for the collector's tests and benchmark. It
// listens on 127.0.0.1 on a free port, prints that port and a line feed on
// standard output, then answers each request with the next status of the list
// (the last one repeating), recording each request whole in DIR/request-N.txt.
// --silent accepts connections and never answers.
// --trickle-head sends each answer's head one byte a second, then its body.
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
#include <memory>

namespace {

struct ServerOptions {
    QString cert, key, recordDir, location, cookie;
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
        response += "\r\nok\n";
        if (options_.trickleHead) {
            trickle(socket, response);
            return;
        }
        socket->write(response);
        socket->disconnectFromHost();
    }

    // The head one byte a second, the first at once; then the body, and close.
    static void trickle(QSslSocket* socket, const QByteArray& response) {
        const qsizetype headSize = response.indexOf("\r\n\r\n") + 4;
        auto sent = std::make_shared<qsizetype>(0);
        auto* timer = new QTimer(socket);
        const auto step = [socket, timer, response, headSize, sent] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop(); // the client gave up
                return;
            }
            if (*sent < headSize) {
                socket->write(response.mid((*sent)++, 1));
                return;
            }
            timer->stop();
            socket->write(response.mid(headSize));
            socket->disconnectFromHost();
        };
        connect(timer, &QTimer::timeout, socket, step);
        timer->start(1000);
        step();
    }

    ServerOptions options_;
    QSslConfiguration tls_;
    bool useTls_ = false;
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
        } else if (a == QLatin1String("--trickle-head")) {
            o.trickleHead = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    LoopbackServer server(o);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    return app.exec();
}
