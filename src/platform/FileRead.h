#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The most any configuration or keychain file may hold; anything larger is not
// one of ours.
inline constexpr qint64 maxReadableFileBytes = qint64{16} * 1024 * 1024;

// The whole content of a regular file of at most maxBytes, or nothing. The file
// is opened without blocking and looked at before it is read, so a FIFO, a
// device (such as /dev/zero behind a symbolic link), a folder or an oversized
// file reads as nothing instead of stalling or exhausting memory. When whyNot
// is given, it receives the reason a file read as nothing, in plain words ("it
// is a FIFO, not a regular file", "No such file or directory").
std::optional<QByteArray> readRegularFile(const QString& path,
                                          qint64 maxBytes = maxReadableFileBytes,
                                          QString* whyNot = nullptr);
