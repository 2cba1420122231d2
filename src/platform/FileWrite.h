#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// One file to be written whole.
struct FileToWrite {
    QString path;
    QByteArray bytes;
    bool privateToOwner = false; // mode 0600 instead of the usual mode
};

// Writes files whole and atomically, all or none: every new content goes to a
// temporary file beside its target, each write checked and the file flushed to
// disk; only when every one of them is complete are they renamed into place,
// and then their folders are flushed too. A failure before the renames (a full
// disk, a folder that cannot be written, a folder standing at a target) removes
// the temporary files and leaves every old file byte for byte. An existing
// target keeps its permission bits unless privateToOwner is set.
//
// On failure returns false and sets *error to a readable description that ends
// with the system's own text of the error ("No space left on device").
bool writeFilesAtomically(const QList<FileToWrite>& files, QString* error = nullptr);

// The same for one file of UTF-8 text.
bool writeTextFileAtomically(const QString& path, const QString& text, QString* error = nullptr,
                             bool privateToOwner = false);

// Reads a whole regular file (see readRegularFile) as UTF-8 text; false when it
// cannot be read.
bool readTextFile(const QString& path, QString* text);

// Writes every byte to the open file `fd`, going on after an interrupted or
// partial write. False when the system refused part of it; errno then says
// why (EIO when it wrote nothing and gave no reason).
bool writeAllBytes(int fd, QByteArrayView bytes);

// The system's own text of an error number ("No space left on device").
QString systemErrorText(int error);
