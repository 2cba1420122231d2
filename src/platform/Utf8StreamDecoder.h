#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Decodes a byte stream that arrives in chunks. A multi-byte character split
// between two chunks is carried into the next chunk instead of being lost;
// bytes that can never be valid UTF-8 come out as U+FFFD, and a byte order
// mark that opens a decoded piece is dropped.
class Utf8StreamDecoder {
  public:
    QString decode(const QByteArray& chunk);
    // Flushes an incomplete sequence left at the end of the stream (as U+FFFD).
    QString finish();

    // The same decoding, giving the text as UTF-8 bytes. When the bytes are
    // valid as they stand (the usual case) the result is a view of chunk
    // itself, so no copy is made; otherwise it views a buffer of the
    // decoder's, valid until its next call.
    QByteArrayView decodeBytes(QByteArrayView chunk);
    QByteArrayView finishBytes();

  private:
    QByteArray pending_;
    QByteArray scratch_;
};

// The text of UTF-8 bytes, character for character: unlike QString::fromUtf8,
// a byte order mark at the start is kept as the character it encodes.
QString textOfUtf8(QByteArrayView utf8);
