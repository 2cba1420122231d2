#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

// Secrets handed to a privileged helper outside every argument list: each in a
// file of its own, in a fresh folder that only this user can enter (0700, made
// by mkdtemp in a temporary folder), the file created new with mode 0600 and
// without following a link, holding the secret's bytes exactly. Only the
// files' paths go on the helper's command line; the helper reads the files
// and removes them, and the folder with whatever is left in it goes with
// remove() once the helper's run has ended.
class SecretHandoff {
  public:
    struct Secret {
        QString fileName; // one plain name inside the folder
        QByteArray value;
    };

    // Makes the folder in `tempDir` and writes every secret. None when a step
    // failed; `error` then says which step and the system's description, and
    // nothing is left behind.
    static std::unique_ptr<SecretHandoff> create(const QString& tempDir,
                                                 const QList<Secret>& secrets, QString* error);

    SecretHandoff(const SecretHandoff&) = delete;
    SecretHandoff& operator=(const SecretHandoff&) = delete;
    // Leaves the folder as it is: a run may still need it (see remove()).
    ~SecretHandoff() = default;

    QString folder() const { return folder_; }
    QString filePath(const QString& fileName) const;

    // Removes every file in the folder, then the folder. Safe to call twice.
    void remove();

  private:
    explicit SecretHandoff(QString folder) : folder_(std::move(folder)) {}
    QString folder_;
};

// The folder name's pattern, for mkdtemp.
inline const QString secretHandoffFolderTemplate = QStringLiteral("orbel-zevra-handoff.XXXXXX");
