#include "support/TempDirs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

TempMachine::TempMachine() {
    QDir().mkpath(root());
    QDir().mkpath(home());
}

QString TempMachine::root() const {
    return dir_.path() + QStringLiteral("/root");
}
QString TempMachine::home() const {
    return dir_.path() + QStringLiteral("/home");
}
Paths TempMachine::paths() const {
    return Paths::make(root(), home());
}

QString TempMachine::write(const QString& path, const QByteArray& bytes, bool executable) const {
    const QString full =
        path.startsWith(dir_.path()) ? path : dir_.path() + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                            QFileDevice::ExeOther);
    return full;
}

QByteArray readAllBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}
