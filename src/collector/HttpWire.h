#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QUrl>
#include <optional>

// The few pieces of HTTP/1.1 the collector speaks itself: one request on a
// connection of its own, the answer read up to the end of its head and no
// further. Nothing here keeps cookies, answers a challenge or sends the user
// information of a URL.

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The head of a request for url: the request line with the path and query
// (never the user information or fragment), Host, the given headers, and
// "Connection: close".
QByteArray httpRequestHead(const QByteArray& method, const QUrl& url, const HttpHeaders& headers);

// The head of an answer: status line and header fields.
struct HttpHead {
    int status = 0;
    QByteArray reason;
    HttpHeaders headers;

    // The first value of the field, compared without case; empty when absent.
    QByteArray value(const QByteArray& name) const;
    QList<QByteArray> values(const QByteArray& name) const;
};

// Reads an answer's head from the bytes of a connection as they come, at most
// maxBytes in all: interim 1xx answers are passed over, the first final
// answer's head is kept, and the bytes after it are left alone.
class HttpHeadReader {
  public:
    enum State { NeedMore, Complete, Malformed, TooLarge };
    static constexpr qsizetype defaultMaxBytes = qsizetype{64} * 1024;

    explicit HttpHeadReader(qsizetype maxBytes = defaultMaxBytes) : maxBytes_(maxBytes) {}

    // Takes the next bytes; Complete once a final head was read.
    State feed(const QByteArray& bytes);
    State state() const { return state_; }
    const HttpHead& head() const { return head_; }
    // How many bytes were taken in all.
    qsizetype bytesRead() const { return total_; }
    // Once Complete: the bytes that came after the head in what was fed, the
    // start of the body (HttpBodyReader), handed over once.
    QByteArray takeRest();

  private:
    State parseBuffered();

    qsizetype maxBytes_;
    qsizetype total_ = 0;
    QByteArray buffer_;
    QByteArray rest_;
    HttpHead head_;
    State state_ = NeedMore;
};

// The authentication schemes that the WWW-Authenticate fields of a head
// offer ("Basic", "Bearer", "Negotiate", ...), in order, without repeats.
QList<QByteArray> authenticationSchemes(const HttpHead& head);

// The wait that a Retry-After value asks for, in milliseconds, either delay
// seconds or an HTTP date (0 for a date already past); none when the value is
// neither.
std::optional<qint64> retryAfterMs(const QByteArray& value, const QDateTime& now);
