#include "platform/Utf8StreamDecoder.h"

#include <gtest/gtest.h>

TEST(Utf8StreamDecoder, CharacterSplitAcrossEveryPossibleReadBoundaryIsKept) {
    const QString text = QStringLiteral("a→ Running… 𝄞 ü end");
    const QByteArray bytes = text.toUtf8();
    for (qsizetype cut1 = 0; cut1 <= bytes.size(); ++cut1) {
        for (qsizetype cut2 = cut1; cut2 <= bytes.size(); ++cut2) {
            Utf8StreamDecoder decoder;
            QString out = decoder.decode(bytes.left(cut1));
            out += decoder.decode(bytes.mid(cut1, cut2 - cut1));
            out += decoder.decode(bytes.mid(cut2));
            out += decoder.finish();
            ASSERT_EQ(out, text) << "cuts at " << cut1 << " and " << cut2;
        }
    }
}

TEST(Utf8StreamDecoder, InvalidBytesBecomeReplacementCharacters) {
    struct Case {
        QByteArray chunk;
        QString expected;
    };
    const QChar fffd(0xFFFD);
    const Case cases[] = {
        {QByteArray("ok\xff!"), QStringLiteral("ok") + fffd + QStringLiteral("!")},
        {QByteArray("\xc3"), fffd},             // truncated at the end of the stream
        {QByteArray("x\xe2\x86"), QStringLiteral("x") + fffd},
        {QByteArray("\x80" "a"), fffd + QStringLiteral("a")}, // lone continuation byte
    };
    for (const Case& c : cases) {
        Utf8StreamDecoder decoder;
        QString out = decoder.decode(c.chunk);
        out += decoder.finish();
        EXPECT_EQ(out, c.expected) << c.chunk.toHex().constData();
    }
}
