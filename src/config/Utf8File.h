#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The whole content of a regular file of a sane size, or nothing when it
// cannot be read or is anything else (a FIFO, a device, a folder).
std::optional<QByteArray> readFileBytes(const QString& path);

// A file read as UTF-8 text; nothing when it cannot be read or is not valid
// UTF-8.
std::optional<QString> readUtf8File(const QString& path);
