#pragma once

#include "platform/WrittenCache.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

// The setup log on disk: every text of the output log, appended in order. The
// file stays open in append mode between texts; it is (re)opened, creating its
// folder and an empty file, whenever it is not open or no longer at its path.
// Failures are silent: a text that cannot be written whole is left out.
class SetupLogFile {
  public:
    SetupLogFile(QString folder, const QString& path);

    void append(QByteArrayView utf8);

  private:
    bool ensureOpen(qint64* size);

    QString folder_;
    QFile file_;
    WrittenCache cache_;
};
