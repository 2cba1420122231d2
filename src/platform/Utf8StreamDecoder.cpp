#include "platform/Utf8StreamDecoder.h"

#include <QStringDecoder>

namespace {

// Length of the sequence a lead byte announces; 0 for a continuation or invalid byte.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Number of bytes at the end of data that start a sequence still waiting for
// its continuation bytes.
qsizetype incompleteTail(QByteArrayView data) {
    const qsizetype n = data.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(data[n - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const int need = sequenceLength(byte);
        return need > back ? back : 0;
    }
    return 0;
}

bool startsWithByteOrderMark(QByteArrayView data) {
    return data.startsWith(QByteArrayView("\xEF\xBB\xBF"));
}

const char replacementCharacter[] = "\xEF\xBF\xBD";

} // namespace

QByteArrayView Utf8StreamDecoder::decodeBytes(QByteArrayView chunk) {
    QByteArrayView data = chunk;
    if (!pending_.isEmpty()) {
        scratch_.clear();
        scratch_.append(pending_).append(chunk);
        pending_.clear();
        data = scratch_;
    }
    const qsizetype tail = incompleteTail(data);
    if (tail > 0) {
        pending_ = data.last(tail).toByteArray();
        data.chop(tail);
    }
    if (data.isValidUtf8() && !startsWithByteOrderMark(data))
        return data;
    // Rare: let the text decoder replace what is not UTF-8, exactly as decode() does.
    const QByteArray decoded = QString::fromUtf8(data).toUtf8();
    scratch_ = decoded;
    return scratch_;
}

QByteArrayView Utf8StreamDecoder::finishBytes() {
    // Whatever is left is the start of a character that never completed.
    const bool dangling = !pending_.isEmpty();
    pending_.clear();
    return dangling ? QByteArrayView(replacementCharacter) : QByteArrayView();
}

QString Utf8StreamDecoder::decode(const QByteArray& chunk) {
    return textOfUtf8(decodeBytes(chunk));
}

QString Utf8StreamDecoder::finish() {
    return textOfUtf8(finishBytes());
}

QString textOfUtf8(QByteArrayView utf8) {
    if (!startsWithByteOrderMark(utf8))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}
