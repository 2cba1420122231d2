/*
 * Runs an HTTP/1.1 server, optionally over TLS, that parses each request, records it to a file and
 * writes back the reply that ManagerWorld computes. incomingConnection gives each socket a byte
 * buffer and cuts whole requests out of it, using the header end and Content-Length. serve turns
 * each cut-out request into a ManagerRequest, asks world_ for an answer and writes the status
 * line, headers and body. For a huge reply, pourHugeArray keeps writing a JSON array of an exact
 * size in pieces as the socket drains, with its progress kept in a heap object tied to the
 * socket's lifetime.
 */
#include "ManagerServer.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

namespace {

// Reason phrase for the status line. 430 is the status that portal errors use, and any status not
// listed gets the generic phrase.
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 430:
        return "Request Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Writes a JSON array of exactly `total` bytes (at least 2), as fast as the
// client takes it: "[", items joined by commas, spaces to make up the size, "]".
void pourHugeArray(QSslSocket* socket, qint64 total) {
    static const QByteArray item = "{\"id\":\"00000000-0000-4000-8000-000000000000\","
                                   "\"type\":\"blob\",\"name\":\"filler\"}";
    const qint64 itemSize = item.size() + 1; // with its comma
    struct Pour {
        qint64 items, spaces;
        bool opened = false, closed = false;
    };
    // The last item has no comma, so one comma's worth is handed back to the spaces. With a
    // 79-byte item (itemSize 80) and total 200: items = 199/80 = 2 and spaces = 200-2-160+1 = 39.
    // That gives 1 + 79 + 1 + 79 + 39 + 1 = 200 bytes. With total 2 there are no items and no
    // spaces, so the output is "[]".
    const qint64 items = qMax<qint64>(0, (total - 1) / itemSize);
    auto* left = new Pour{items, total - 2 - items * itemSize + (items > 0 ? 1 : 0)};
    auto pour = [socket, left] {
        // Stops once the array is closed, the peer has gone, or 256 KiB is queued in plain and
        // encrypted buffers together. The bytesWritten signals connected below call this again to
        // resume, so memory stays bounded whatever the total size.
        while (!left->closed && socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() + socket->encryptedBytesToWrite() < 256 * 1024) {
            QByteArray piece;
            if (!left->opened) {
                piece = "[";
                left->opened = true;
            }
            // Each piece grows to roughly 64 KiB, and every item except the last is followed by a
            // comma.
            while (left->items > 0 && piece.size() < 64 * 1024) {
                piece += item;
                if (--left->items > 0)
                    piece += ',';
            }
            // Padding starts only after the last item, and the closing bracket is written only
            // when no spaces remain.
            if (left->items == 0) {
                const qint64 spaces = qMin<qint64>(left->spaces, 64 * 1024);
                piece += QByteArray(qsizetype(spaces), ' ');
                left->spaces -= spaces;
                if (left->spaces == 0) {
                    piece += ']';
                    left->closed = true;
                }
            }
            socket->write(piece);
        }
    };
    QObject::connect(socket, &QSslSocket::bytesWritten, socket, pour);
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pour);
    // The progress object lives on the heap so that both signal lambdas share it, and it is freed
    // with the socket.
    QObject::connect(socket, &QObject::destroyed, [left] { delete left; });
    pour();
}

} // namespace

// Returns false only when either file cannot be opened. The key is read as an elliptic-curve key.
// With VerifyNone the server asks clients for no certificate. The configuration applies to
// connections accepted after this call.
bool ManagerServer::useTls(const QString& certFile, const QString& keyFile) {
    QFile cert(certFile), key(keyFile);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    tls_ = QSslConfiguration::defaultConfiguration();
    tls_.setLocalCertificateChain(QSslCertificate::fromData(cert.readAll()));
    tls_.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    tls_.setPeerVerifyMode(QSslSocket::VerifyNone);
    useTls_ = true;
    return true;
}

void ManagerServer::incomingConnection(qintptr handle) {
    // The socket is parented to the server. The buffer holds received bytes that have not yet been
    // consumed as a whole request.
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(handle);
    auto* buffer = new QByteArray;
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Loops so that several requests arriving in one read on a kept-alive connection are each
        // served in order. An incomplete request stays in the buffer until more bytes arrive.
        for (;;) {
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // The header name is matched case-insensitively and its 15 characters are skipped, so
            // "Content-Length: 12" gives 12. Without the header the body is taken as empty.
            qsizetype length = 0;
            for (const QByteArray& line : buffer->left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = qsizetype(line.mid(15).trimmed().toLongLong());
            if (buffer->size() < headEnd + 4 + length)
                return;
            const QByteArray raw = buffer->left(headEnd + 4 + length);
            buffer->remove(0, raw.size());
            serve(socket, raw, headEnd);
        }
    });
    // The buffer is freed here, on disconnect; the socket is deleted later because this runs
    // inside one of its own signals.
    connect(socket, &QSslSocket::disconnected, socket, [socket, buffer] {
        delete buffer;
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] { socket->abort(); });
    // Encryption starts only after the descriptor is set. readyRead then delivers decrypted bytes,
    // so the parser above works the same with or without TLS.
    if (useTls_) {
        socket->setSslConfiguration(tls_);
        socket->startServerEncryption();
    }
}

void ManagerServer::record(const QByteArray& raw) {
    if (recordDir_.isEmpty())
        return;
    // The count is taken before serve increments it, so the first request goes to request-0.txt.
    // An existing file of the same name is overwritten.
    QFile file(QDir(recordDir_).filePath(QStringLiteral("request-%1.txt").arg(count_)));
    if (file.open(QIODevice::WriteOnly))
        file.write(raw);
}

void ManagerServer::serve(QSslSocket* socket, const QByteArray& raw, qsizetype headEnd) {
    record(raw);
    ++count_;
    // Splitting on '\n' leaves a trailing '\r' on each line; the request line and header fields
    // are trimmed to drop it.
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    ManagerRequest request;
    request.method = requestLine.value(0);
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    request.path = target.path();
    request.query = QUrlQuery(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                   lines.at(i).mid(colon + 1).trimmed());
    }
    request.body = raw.mid(headEnd + 4);

    const ManagerReply reply = world_.answer(request);
    // A silent reply writes nothing and keeps the connection open, so the client waits until it
    // gives up.
    if (reply.silent)
        return;
    // For a huge reply the header already announces the full size, which pourHugeArray then writes
    // byte for byte.
    const qint64 length = reply.hugeBytes > 0 ? reply.hugeBytes : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) +
                      "\r\nServer: orbel-test-manager\r\nContent-Type: " + reply.contentType +
                      "\r\nContent-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    socket->write(head + "\r\n");
    if (reply.hugeBytes > 0)
        pourHugeArray(socket, reply.hugeBytes);
    else
        socket->write(reply.body);
}
