#pragma once

#include <QStringView>
#include <QtGlobal>

// Converting between positions in a text and in its UTF-8 encoding.

// Number of UTF-8 bytes that the text encodes to.
qint64 utf8Length(QStringView text);
// The position in text whose UTF-8 encoding starts byteOffset bytes in (a
// byte inside a character counts as that character's start).
qsizetype utf16IndexOf(QStringView text, qint64 byteOffset);
// Whether a byte continues a multi-byte character rather than starting one.
inline bool isUtf8Continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}
