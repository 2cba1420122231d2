#include "config/Utf8File.h"

#include "platform/FileRead.h"

#include <QStringDecoder>

std::optional<QByteArray> readFileBytes(const QString& path) {
    return readRegularFile(path);
}

std::optional<QString> readUtf8File(const QString& path) {
    const std::optional<QByteArray> bytes = readFileBytes(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
