#include "platform/Utf8StreamDecoder.h"

#include <QList>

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
        {QByteArray("\xc3"), fffd}, // truncated at the end of the stream
        {QByteArray("x\xe2\x86"), QStringLiteral("x") + fffd},
        {QByteArray("\x80"
                    "a"),
         fffd + QStringLiteral("a")}, // lone continuation byte
    };
    for (const Case& c : cases) {
        Utf8StreamDecoder decoder;
        QString out = decoder.decode(c.chunk);
        out += decoder.finish();
        EXPECT_EQ(out, c.expected) << c.chunk.toHex().constData();
    }
}

// The bytes path gives exactly the UTF-8 of what the text path gives, chunk
// by chunk, for text that needs no repair and text that does.
TEST(Utf8StreamDecoder, BytesAreTheTextsUtf8ChunkByChunk) {
    const struct {
        const char* name;
        QList<QByteArray> chunks;
        QList<QByteArray> expected; // per chunk, then the end of the stream
    } cases[] = {
        {"plain", {"abc\n", "def"}, {"abc\n", "def", ""}},
        {"character split between chunks", {"x\xe2\x86", "\x92y"}, {"x", "\xe2\x86\x92y", ""}},
        {"not UTF-8",
         {"ok\xff!", "\xed\xa0\x80", "\xc0\x80"},
         {"ok\xef\xbf\xbd!", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd",
          ""}},
        {"cut off at the end", {"a\xf0\x9d"}, {"a", "\xef\xbf\xbd"}},
        // A byte order mark opening a chunk is dropped, one only; elsewhere it stays.
        {"byte order marks",
         {"\xef\xbb\xbf"
          "a",
          "\xef\xbb\xbf\xef\xbb\xbf"
          "b",
          "c\xef\xbb\xbf"},
         {"a",
          "\xef\xbb\xbf"
          "b",
          "c\xef\xbb\xbf", ""}},
        {"byte order mark completed by a chunk", {"\xef\xbb", "\xbfz"}, {"", "z", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8StreamDecoder bytes, text;
        for (qsizetype i = 0; i <= c.chunks.size(); ++i) {
            const bool end = i == c.chunks.size();
            const QByteArray got =
                (end ? bytes.finishBytes() : bytes.decodeBytes(c.chunks[i])).toByteArray();
            const QString shown = end ? text.finish() : text.decode(c.chunks[i]);
            EXPECT_EQ(got.toHex(), c.expected[i].toHex()) << "chunk " << i;
            EXPECT_EQ(textOfUtf8(got), shown) << "chunk " << i;
        }
    }
}
