#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Writes the HTTP exchanges of discovery into one text file per source in a
// debug folder: request line, request headers, status and response headers.
// Bodies are never written, and so are no values of headers that can carry a
// secret (cookies, authorization); query parts of URLs are left out.
class DiscoveryLog {
  public:
    explicit DiscoveryLog(const QString& dir) : dir_(dir) {}

    QString fileFor(const QString& sourceName) const;

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Appends one exchange; returns false when the file could not be written.
    bool append(const QString& sourceName, const QString& method, const QString& url,
                const Headers& requestHeaders, int status, const QString& reason,
                const Headers& responseHeaders, const QString& error) const;

    // Appends one exchange of the manager API: method, path (never the
    // query), status or why there was none, how long it took and the shape of
    // the answer (jsonShape); never a body or a header value.
    bool appendApiCall(const QString& sourceName, const QString& method, const QString& path,
                       int status, qint64 ms, const QString& shape, const QString& error) const;

  private:
    bool write(const QString& sourceName, const QByteArray& text) const;

    QString dir_;
};

// The shape of a JSON answer without any of its values: an object's field
// names (with the length of an array or the field count of an object that a
// field holds), an array's length and the field names its objects use.
// "{access_token, expires_in, refresh_token, token_type}",
// "[1000] of {$type, id, name}", "not JSON (512 bytes)".
QString jsonShape(const QByteArray& body);

// True for header names whose values must never be written anywhere.
bool isSecretHeader(const QByteArray& name);
// A header's value as it may be recorded.
QByteArray recordedHeaderValue(const QByteArray& name, const QByteArray& value);
