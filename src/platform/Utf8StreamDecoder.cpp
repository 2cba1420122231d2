#include "platform/Utf8StreamDecoder.h"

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
qsizetype incompleteTail(const QByteArray& data) {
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

} // namespace

QString Utf8StreamDecoder::decode(const QByteArray& chunk) {
    QByteArray data = pending_ + chunk;
    const qsizetype tail = incompleteTail(data);
    pending_ = data.right(tail);
    data.chop(tail);
    return QString::fromUtf8(data);
}

QString Utf8StreamDecoder::finish() {
    // Whatever is left is the start of a character that never completed.
    const bool dangling = !pending_.isEmpty();
    pending_.clear();
    return dangling ? QString(QChar::ReplacementCharacter) : QString();
}
