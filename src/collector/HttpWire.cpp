#include "collector/HttpWire.h"

#include <QLocale>

#include <utility>

namespace {

bool isTokenChar(char c) {
    if (c >= '0' && c <= '9')
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// "HTTP/1.1 200 OK": the status and the reason; false when the line is not a status line.
bool parseStatusLine(const QByteArray& line, HttpHead& head) {
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ')
        return false;
    const QByteArray code = line.mid(9, 3);
    for (const char c : code)
        if (c < '0' || c > '9')
            return false;
    if (line.size() > 12 && line.at(12) != ' ')
        return false;
    head.status = code.toInt();
    head.reason = line.mid(13).trimmed();
    return head.status >= 100;
}

// Where the head in bytes ends (the line feed before its empty line), with
// *after just past that empty line; -1 while it has not ended. Lines end with
// CRLF or a bare LF.
qsizetype headEnd(const QByteArray& bytes, qsizetype* after) {
    for (qsizetype i = bytes.indexOf('\n'); i >= 0; i = bytes.indexOf('\n', i + 1)) {
        const qsizetype next = i + 1;
        if (next < bytes.size() && bytes.at(next) == '\n') {
            *after = next + 1;
            return i;
        }
        if (next + 1 < bytes.size() && bytes.at(next) == '\r' && bytes.at(next + 1) == '\n') {
            *after = next + 2;
            return i;
        }
    }
    return -1;
}

// The status line and fields of one head; false when it is not one.
bool parseHead(const QByteArray& text, HttpHead& head) {
    const QList<QByteArray> lines = text.split('\n');
    if (!parseStatusLine(lines.first().trimmed(), head))
        return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
            // An obsolete folded line continues the field before it.
            if (head.headers.isEmpty())
                return false;
            head.headers.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return false;
        head.headers << qMakePair(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return true;
}

// Splits a header field value on the commas that are not inside a quoted string.
QList<QByteArray> splitOutsideQuotes(const QByteArray& value) {
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            parts << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    parts << current.trimmed();
    return parts;
}

} // namespace

QByteArray httpRequestHead(const QByteArray& method, const QUrl& url, const HttpHeaders& headers) {
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort =
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text;
}

QByteArray HttpHead::value(const QByteArray& name) const {
    for (const auto& [field, text] : headers)
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return text;
    return QByteArray();
}

QList<QByteArray> HttpHead::values(const QByteArray& name) const {
    QList<QByteArray> found;
    for (const auto& [field, text] : headers)
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            found << text;
    return found;
}

HttpHeadReader::State HttpHeadReader::feed(const QByteArray& bytes) {
    if (state_ != NeedMore)
        return state_;
    const qsizetype room = maxBytes_ - total_;
    // Only what may still belong to a head is kept: the rest is never looked at.
    const QByteArray taken = bytes.left(room + 1);
    total_ += taken.size();
    buffer_ += taken;
    state_ = parseBuffered();
    if (state_ == Complete) {
        // What follows the head is no longer the head's to bound: keep it whole.
        rest_ = buffer_ + bytes.mid(taken.size());
        buffer_.clear();
    }
    if (state_ == NeedMore && total_ > maxBytes_)
        state_ = TooLarge;
    return state_;
}

QByteArray HttpHeadReader::takeRest() {
    return std::exchange(rest_, QByteArray());
}

HttpHeadReader::State HttpHeadReader::parseBuffered() {
    for (;;) {
        qsizetype after = 0;
        const qsizetype end = headEnd(buffer_, &after);
        if (end < 0)
            return NeedMore;
        HttpHead head;
        if (!parseHead(buffer_.left(end), head))
            return Malformed;
        buffer_.remove(0, after);
        // 101 switches protocols and is final; other 1xx answers precede the real one.
        if (head.status >= 200 || head.status == 101) {
            head_ = head;
            return Complete;
        }
    }
}

QList<QByteArray> authenticationSchemes(const HttpHead& head) {
    QList<QByteArray> schemes;
    for (const QByteArray& value : head.values("WWW-Authenticate")) {
        for (const QByteArray& part : splitOutsideQuotes(value)) {
            // A challenge starts with its scheme; "name=value" parts are its parameters.
            const qsizetype space = part.indexOf(' ');
            const QByteArray first = space < 0 ? part : part.left(space);
            if (isToken(first) && !(space < 0 && part.contains('=')) && !schemes.contains(first))
                schemes << first;
        }
    }
    return schemes;
}

std::optional<qint64> retryAfterMs(const QByteArray& value, const QDateTime& now) {
    const QByteArray text = value.trimmed();
    bool ok = false;
    const qlonglong seconds = text.toLongLong(&ok);
    if (ok && seconds >= 0 && !text.startsWith('+'))
        return qint64(qMin<qlonglong>(seconds, qlonglong(24) * 3600)) * 1000;
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    const QDateTime date = QLocale::c().toDateTime(
        QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid())
        return std::nullopt;
    QDateTime utc = date;
    utc.setTimeSpec(Qt::UTC);
    return qMax<qint64>(0, now.msecsTo(utc));
}
