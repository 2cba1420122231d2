#include "log/Utf8Offsets.h"

namespace {

// UTF-8 bytes for the character starting at text[i]; step receives its UTF-16 length.
int utf8Bytes(QStringView text, qsizetype i, int* step) {
    const char16_t c = text[i].unicode();
    *step = 1;
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
        QChar::isLowSurrogate(text[i + 1].unicode())) {
        *step = 2;
        return 4;
    }
    return 3; // includes a lone surrogate, which encodes as U+FFFD
}

} // namespace

qint64 utf8Length(QStringView text) {
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        int step = 1;
        bytes += utf8Bytes(text, i, &step);
        i += step;
    }
    return bytes;
}

qsizetype utf16IndexOf(QStringView text, qint64 byteOffset) {
    qint64 bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        int step = 1;
        const int n = utf8Bytes(text, i, &step);
        if (bytes + n > byteOffset)
            break;
        bytes += n;
        i += step;
    }
    return i;
}
