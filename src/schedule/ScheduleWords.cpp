#include "schedule/ScheduleWords.h"

#include <QByteArray>

QString systemdWord(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('%'), QLatin1String("%%"))
        .replace(QLatin1Char('$'), QLatin1String("$$"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString xmlText(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

QString cronCommand(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    return escaped;
}

QString newsyslogPattern(const QString& path) {
    QByteArray pattern = path.toUtf8();
    for (char& byte : pattern) {
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' ||
                          byte == '_' || byte == '-';
        if (!kept)
            byte = '?';
    }
    return QString::fromLatin1(pattern);
}

QString durationText(int seconds) {
    if (seconds % 60 != 0)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds == 60)
        return QStringLiteral("1 minute");
    return QStringLiteral("%1 minutes").arg(seconds / 60);
}
