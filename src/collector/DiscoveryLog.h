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

  private:
    QString dir_;
};

// True for header names whose values must never be written anywhere.
bool isSecretHeader(const QByteArray& name);
// A header's value as it may be recorded.
QByteArray recordedHeaderValue(const QByteArray& name, const QByteArray& value);
