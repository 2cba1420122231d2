/*
 * Records the HTTP exchanges of discovery as plain-text entries in a per-source file under dir_,
 * and describes JSON answers by their shape alone. append writes the request line, the request
 * headers, the status or the error, and the response headers. Every header value passes through
 * recordedHeaderValue first. appendApiCall writes only the method, the path, the status, the time
 * taken and a jsonShape summary. Both build the entry in memory and hand it to write, which
 * appends it to the file fileFor names.
 */
#include "collector/DiscoveryLog.h"

#include "platform/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// These caps bound how long a shape gets: at most 40 names, each at most 40 characters, and keys
// from only the first 20 array items.
constexpr int maxShapeFields = 40;
constexpr int maxFieldNameChars = 40;
constexpr int sampledArrayItems = 20;

// Names are sorted so the shape does not depend on the order they were collected in. With 45
// names, the first 40 sorted names are kept and ", … 5 more" follows; a name longer than 40
// characters becomes its first 40 and an ellipsis.
QString fieldList(QStringList names) {
    names.sort();
    const qsizetype all = names.size();
    if (all > maxShapeFields)
        names.resize(maxShapeFields);
    for (QString& name : names)
        if (name.size() > maxFieldNameChars)
            name = name.left(maxFieldNameChars) + QChar(0x2026);
    QString text = QLatin1Char('{') + names.join(QStringLiteral(", "));
    if (all > maxShapeFields)
        text += QStringLiteral(", … %1 more").arg(all - maxShapeFields);
    return text + QLatin1Char('}');
}

QString objectShape(const QJsonObject& object) {
    QStringList names;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The key is cut before the ": [n]" or ": {n}" suffix is added. A nested value is only
        // counted and a scalar shows just its name, so no value reaches the text.
        QString name = it.key().left(maxFieldNameChars);
        if (it.value().isArray())
            name += QStringLiteral(": [%1]").arg(it.value().toArray().size());
        else if (it.value().isObject())
            name += QStringLiteral(": {%1}").arg(it.value().toObject().size());
        names << name;
    }
    return fieldList(names);
}

} // namespace

QString jsonShape(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Unparsable input is described only by its byte count, never by its content.
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON (%1 bytes)").arg(body.size());
    if (document.isObject())
        return objectShape(document.object());
    // Only the first 20 items are read for keys; an item that is not an object adds none. A
    // 1000-item array of {id, name} gives "[1000] of {id, name}", and an empty array gives "[0]".
    const QJsonArray array = document.array();
    QSet<QString> names;
    for (qsizetype i = 0; i < qMin<qsizetype>(array.size(), sampledArrayItems); ++i)
        for (const QString& key : array.at(i).toObject().keys())
            names.insert(key);
    QString text = QStringLiteral("[%1]").arg(array.size());
    if (!names.isEmpty())
        text += QStringLiteral(" of ") + fieldList(QStringList(names.cbegin(), names.cend()));
    return text;
}

// The comparison ignores case, and the substring tests also catch custom names such as
// "X-Auth-Token".
bool isSecretHeader(const QByteArray& name) {
    const QByteArray n = name.toLower();
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" ||
           n == "set-cookie" || n == "set-cookie2" || n.contains("token") || n.contains("secret");
}

QByteArray recordedHeaderValue(const QByteArray& name, const QByteArray& value) {
    if (isSecretHeader(name))
        return "(not recorded)";
    // A redirect's query can carry a sign-in code or state.
    if (name.toLower() == "location") {
        // The value is cut at whichever of '?' and '#' comes first. For "/cb#x?y", query is 5 and
        // fragment is 3, so the cut is 3 and "/cb (query not recorded)" is returned.
        const qsizetype query = value.indexOf('?');
        const qsizetype fragment = value.indexOf('#');
        qsizetype cut = query >= 0 ? query : fragment;
        if (fragment >= 0 && fragment < cut)
            cut = fragment;
        if (cut >= 0)
            return value.left(cut) + " (query not recorded)";
    }
    return value;
}

QString DiscoveryLog::fileFor(const QString& sourceName) const {
    // Every character other than a letter, digit, '-' or '.' becomes '_', so "a/b c" gives "a_b_c"
    // and no separator reaches the path. An empty name, or one starting with '.', gets the
    // "source" prefix.
    QString safe;
    for (const QChar c : sourceName)
        safe += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.'))
                    ? c
                    : QChar(QLatin1Char('_'));
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')))
        safe.prepend(QLatin1String("source"));
    return joinPath(dir_, safe + QStringLiteral("-discovery.txt"));
}

bool DiscoveryLog::append(const QString& sourceName, const QString& method, const QString& url,
                          const Headers& requestHeaders, int status, const QString& reason,
                          const Headers& responseHeaders, const QString& error) const {
    auto headerLines = [](const char* prefix, const Headers& headers) {
        QByteArray out;
        for (const auto& [name, value] : headers)
            out += prefix + name + ": " + recordedHeaderValue(name, value) + "\n";
        return out;
    };
    // An entry consists of a "#" time line, ">" request lines, one "<" status line (or "no answer"
    // with the error when status is not positive) and "<" header lines. A blank line then
    // separates it from the next entry.
    QByteArray text = "# " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + "\n";
    text += "> " + method.toUtf8() + " " + url.toUtf8() + "\n";
    text += headerLines("> ", requestHeaders);
    if (status > 0)
        text += "< " + QByteArray::number(status) + " " + reason.toUtf8() + "\n";
    else
        text += "< no answer: " + error.toUtf8() + "\n";
    text += headerLines("< ", responseHeaders);
    text += "\n";
    return write(sourceName, text);
}

bool DiscoveryLog::appendApiCall(const QString& sourceName, const QString& method,
                                 const QString& path, int status, qint64 ms, const QString& shape,
                                 const QString& error) const {
    QByteArray text =
        "# " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + " manager API\n";
    text += "> " + method.toUtf8() + " " + path.toUtf8() + "\n";
    if (status > 0)
        text += "< " + QByteArray::number(status) + " in " + QByteArray::number(ms) + " ms; " +
                shape.toUtf8() + "\n";
    else
        text += "< no answer after " + QByteArray::number(ms) + " ms: " + error.toUtf8() + "\n";
    text += "\n";
    return write(sourceName, text);
}

// The file is opened in append mode on each call, so entries accumulate across calls. The result
// is false when the open fails, the write is short or the flush fails, and owner-only permissions
// are set again each time.
bool DiscoveryLog::write(const QString& sourceName, const QByteArray& text) const {
    QFile file(fileFor(sourceName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(text) == text.size() && file.flush();
}
