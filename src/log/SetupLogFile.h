#pragma once

#include "platform/WrittenCache.h"

#include <QByteArrayView>
#include <QString>

// The setup log on disk: every text of the output log, appended in order. It
// names servers and users, so the file is its owner's alone (mode 0600; an
// existing file is tightened to that). The file stays open in append mode
// between texts; it is (re)opened, creating its folder and an empty file,
// whenever it is not open or no longer at its path. A text that cannot be
// written whole is left out.
class SetupLogFile {
  public:
    SetupLogFile(QString folder, QString path);
    ~SetupLogFile();
    SetupLogFile(const SetupLogFile&) = delete;
    SetupLogFile& operator=(const SetupLogFile&) = delete;

    // Appends a text. Gives back a line for the output log (not for this
    // file) when writing the file stops (an "ERROR: " line naming the file and
    // the system's reason, once for the whole outage) and when a text is
    // written again (that line is also written here, after the text);
    // otherwise nothing.
    QString append(QByteArrayView utf8);

  private:
    // 0, or the error number of what failed.
    int ensureOpen(qint64* size);
    int writeWhole(QByteArrayView utf8);
    QString noteOutcome(int error);
    void close();

    QString folder_;
    QString path_;
    int fd_ = -1;
    bool failing_ = false;
    WrittenCache cache_;
};
