#include "collector/Spool.h"

#include "platform/FileWrite.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

QStringList Spool::pending() const {
    // Names begin with a sortable UTC time stamp, so name order is age order.
    const QStringList names =
        QDir(dir_).entryList({QStringLiteral("audit-*.json")}, QDir::Files, QDir::Name);
    QStringList files;
    for (const QString& name : names)
        files << joinPath(dir_, name);
    return files;
}

QString Spool::add(const QByteArray& audit, QString* error, int* dropped) {
    *dropped = 0;
    if (!QDir().mkpath(dir_)) {
        *error = QStringLiteral("cannot create the folder ") + dir_;
        return QString();
    }
    QFile::setPermissions(dir_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    QString file;
    for (int n = 0;; ++n) {
        file = joinPath(dir_, QStringLiteral("audit-%1-%2-%3.json")
                                  .arg(stamp)
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(n));
        if (!QFile::exists(file))
            break;
    }
    if (!writeFilesAtomically({FileToWrite{file, audit, true}}, error))
        return QString();
    QStringList all = pending();
    while (all.size() > maxKept_ && all.first() != file) {
        QFile::remove(all.takeFirst());
        ++*dropped;
    }
    return file;
}

bool Spool::remove(const QString& file) const {
    return QFile::remove(file);
}
