#include "collector/DiscoveryLog.h"

#include "platform/Paths.h"

#include <QDateTime>
#include <QFile>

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
    QByteArray text = "# " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + "\n";
    text += "> " + method.toUtf8() + " " + url.toUtf8() + "\n";
    text += headerLines("> ", requestHeaders);
    if (status > 0)
        text += "< " + QByteArray::number(status) + " " + reason.toUtf8() + "\n";
    else
        text += "< no answer: " + error.toUtf8() + "\n";
    text += headerLines("< ", responseHeaders);
    text += "\n";

    QFile file(fileFor(sourceName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(text) == text.size() && file.flush();
}
