#pragma once

#include <QByteArray>
#include <QString>

// Decodes a byte stream that arrives in chunks. A multi-byte character split
// between two chunks is carried into the next chunk instead of being lost;
// bytes that can never be valid UTF-8 come out as U+FFFD.
class Utf8StreamDecoder {
public:
    QString decode(const QByteArray& chunk);
    // Flushes an incomplete sequence left at the end of the stream (as U+FFFD).
    QString finish();

private:
    QByteArray pending_;
};
