/*
 * Builds the run record's JSON by hand so that the fields come out in a fixed order, and writes it
 * to disk in one step. String values are escaped through QJsonDocument, and empty delivery or
 * audit id become null. writeRunRecord sets the mode, writes and commits through QSaveFile, so
 * FILE is replaced whole or left as it was.
 */
#include "collector/RunRecord.h"

#include "collector/ExitCodes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <cerrno>
#include <sys/stat.h>

namespace {

// One JSON string, quoted and escaped.
QByteArray jsonString(const QString& text) {
    // The text is wrapped in a one-element array and the brackets are cut off, leaving one quoted,
    // escaped string; Compact keeps spaces out.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// An empty text stands for "no audit made" and becomes JSON null.
QByteArray jsonStringOrNull(const QString& text) {
    return text.isEmpty() ? QByteArrayLiteral("null") : jsonString(text);
}

QByteArray utcSeconds(const QDateTime& time) {
    // UTC to the second with a Z suffix, quoted as a JSON string.
    return jsonString(time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
}

} // namespace

QString runRecordMeaning(int exitStatus) {
    switch (exitStatus) {
    case ExitDelivered:
        return QStringLiteral("delivered");
    case ExitInternal:
        return QStringLiteral("internal");
    case ExitUsage:
        return QStringLiteral("usage");
    case ExitMissingSecret:
        return QStringLiteral("missing_secret");
    case ExitSpooled:
        return QStringLiteral("spooled");
    case ExitTokenRefused:
        return QStringLiteral("token_refused");
    case ExitLost:
        return QStringLiteral("lost");
    default:
        // Any status from 129 to 255 reads "killed"; for example, 143 is 128 plus signal 15.
        return exitStatus > 128 && exitStatus < 256 ? QStringLiteral("killed")
                                                    : QStringLiteral("unknown");
    }
}

QByteArray runRecordText(const RunRecord& record) {
    QByteArrayList counts;
    // The counts keep the order of record.sources, and an empty list gives "{}".
    for (const auto& [resultClass, count] : record.sources)
        counts << jsonString(resultClass) + ": " + QByteArray::number(count);
    const QByteArrayList fields = {
        "\"record_version\": " + QByteArray::number(runRecordVersion),
        "\"started\": " + utcSeconds(record.started),
        "\"ended\": " + utcSeconds(record.ended),
        "\"exit_status\": " + QByteArray::number(record.exitStatus),
        "\"meaning\": " + jsonString(record.meaning),
        "\"delivery\": " + jsonStringOrNull(record.delivery),
        "\"audit_id\": " + jsonStringOrNull(record.auditId),
        "\"sources\": {" + counts.join(", ") + '}',
    };
    // Two-space indent, one field per line, and a closing line feed.
    return "{\n  " + fields.join(",\n  ") + "\n}\n";
}

bool writeRunRecord(const QString& file, const QByteArray& text, QString* error) {
    // QSaveFile writes to a temporary file and only commit() puts it in place of FILE.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    // Read by every user, whatever the umask.
    if (::fchmod(out.handle(), 0644) != 0) {
        *error = qt_error_string(errno);
        out.cancelWriting();
        return false;
    }
    // A short write cancels the commit, so FILE keeps its former content.
    if (out.write(text) != text.size()) {
        *error = out.errorString();
        out.cancelWriting();
        return false;
    }
    // A failed commit also leaves FILE as it was.
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}
