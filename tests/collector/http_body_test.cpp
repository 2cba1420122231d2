/*
 * Tests the HTTP body reader on answers that first pass through the head reader, as a connection
 * would hand them over. readAnswer feeds the head in pieces until it is complete, passes the bytes
 * read beyond the head to the body reader through takeRest, feeds the rest in the same piece size
 * until the reader stops asking for more, and then calls finish to mark the close. Every framing
 * is tried at many split sizes, so a boundary falling inside a size line, a line end or a length
 * field must not change the result.
 */
#include "collector/HttpBody.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    HttpBodyReader::State state = HttpBodyReader::NeedMore;
    QByteArray body;
    QString problem;
    // Whether the end came before the bytes of the answer were all fed.
    bool stoppedEarly = false;
};

// Feeds a whole answer (head and body) split into pieces of `piece` bytes,
// as a connection would hand them over, and closes the connection at the end.
Outcome readAnswer(const QByteArray& answer, qsizetype piece, qsizetype maxBytes,
                   const QByteArray& method = "GET") {
    HttpHeadReader headReader;
    qsizetype at = 0;
    // The head is fed only until it is complete, so at can run past the end of the head inside the
    // last piece; the bytes of that piece after the head stay with the head reader and come back
    // through takeRest.
    while (at < answer.size() && headReader.state() == HttpHeadReader::NeedMore) {
        headReader.feed(answer.mid(at, piece));
        at += piece;
    }
    EXPECT_EQ(headReader.state(), HttpHeadReader::Complete);
    // maxBytes caps the body, and the method matters because an answer to HEAD has no body
    // whatever length it announces.
    HttpBodyReader reader(headReader.head(), method, maxBytes);
    reader.feed(headReader.takeRest());
    // Feeding stops once the reader leaves NeedMore, so bytes after a complete body, such as NEXT
    // in the first case, are never fed; the slice is limited to the bytes left, so the last piece
    // may be short.
    for (; at < answer.size() && reader.state() == HttpBodyReader::NeedMore; at += piece)
        reader.feed(QByteArrayView(answer).sliced(at, qMin(piece, answer.size() - at)));
    Outcome outcome;
    outcome.stoppedEarly = at < answer.size();
    // finish stands for the connection closing: it completes a body that runs up to the close and
    // turns a cut-off body into Malformed.
    outcome.state = reader.finish();
    outcome.body = reader.body();
    outcome.problem = reader.problem();
    return outcome;
}

// Sizes that split the answers at many different offsets; 1 << 20 hands each answer over in one
// piece.
const qsizetype pieces[] = {1, 2, 3, 5, 7, 16, 1 << 20};

} // namespace

TEST(HttpBody, ReadsEveryFramingWhereverTheBytesAreSplit) {
    // Among the cases: a Content-Length list of equal values counts as one length, chunk
    // extensions are skipped even with a quoted semicolon, the chunk size may be upper-case hex
    // padded with spaces, bare line feeds end lines, chunked framing wins over Content-Length, and
    // a 204 or HEAD answer has no body.
    const struct {
        const char* name;
        QByteArray answer;
        QByteArray method;
        QByteArray body;
    } cases[] = {
        {"content length, bytes after it passed over",
         "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello worldNEXT", "GET", "hello world"},
        {"repeated equal lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok", "GET", "ok"},
        {"chunked with extensions, upper case hex and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=\"a;b\"\r\nhello\r\nA\r\n world 123\r\n0\r\nX-Trailer: t\r\n\r\nNEXT",
         "GET", "hello world 123"},
        {"chunked with bare line feeds and a size padded with spaces",
         "HTTP/1.1 200 OK\ntransfer-encoding: Chunked\n\n3 \nabc\n0\n\n", "GET", "abc"},
        {"chunked overrides a content length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nwhole\r\n0\r\n\r\n",
         "GET", "whole"},
        {"no length: up to the close", "HTTP/1.1 200 OK\r\n\r\n[1,2,3]", "GET", "[1,2,3]"},
        {"no body for 204 whatever the length",
         "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", "GET", ""},
        {"no body for HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n", "HEAD", ""},
        {"empty chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "GET", ""},
    };
    for (const auto& c : cases) {
        for (const qsizetype piece : pieces) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            const Outcome outcome = readAnswer(c.answer, piece, 1024, c.method);
            EXPECT_EQ(outcome.state, HttpBodyReader::Complete) << qPrintable(outcome.problem);
            EXPECT_EQ(outcome.body, c.body);
        }
    }
}

TEST(HttpBody, RefusesBadFramingAndBodiesOverTheCap) {
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The cap is 2048 here, so 2049 bytes is one over, and the message gives those 2049 bytes as 3
    // KiB, rounded up. 801 hex is 2049 in one chunk; two 400 hex chunks of 1024 reach the cap
    // exactly and the extra 1-byte chunk goes past it. The 17-digit size does not fit 64 bits, and
    // 12000 unended trailer lines of 8 bytes each are refused as too much framing.
    const struct {
        const char* name;
        QByteArray answer;
        HttpBodyReader::State state;
        const char* problem;
    } cases[] = {
        {"chunk size not hex", chunked + "zz\r\nab\r\n0\r\n\r\n", HttpBodyReader::Malformed,
         "not a hexadecimal number"},
        {"negative chunk size", chunked + "-1\r\nab\r\n", HttpBodyReader::Malformed,
         "not a hexadecimal number"},
        {"empty chunk size", chunked + "\r\nab\r\n", HttpBodyReader::Malformed,
         "not a hexadecimal number"},
        {"chunk size that overflows", chunked + "10000000000000005\r\nab\r\n",
         HttpBodyReader::Malformed, "not a hexadecimal number"},
        {"chunk longer than its size", chunked + "2\r\nabc\r\n0\r\n\r\n", HttpBodyReader::Malformed,
         "longer than its size"},
        {"endless chunk size line", chunked + QByteArray(5000, '1'), HttpBodyReader::Malformed,
         "longer than 4 KiB"},
        {"chunked body cut off", chunked + "5\r\nab", HttpBodyReader::Malformed,
         "before the end of the chunked body"},
        {"chunked body without its last chunk", chunked + "2\r\nab\r\n", HttpBodyReader::Malformed,
         "before the end of the chunked body"},
        {"transfer coding not asked for",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         HttpBodyReader::Malformed, "transfer coding that was not asked for (gzip, chunked)"},
        {"lengths that disagree",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
         HttpBodyReader::Malformed, "not one number"},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc",
         HttpBodyReader::Malformed, "not one number"},
        {"length body cut off", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         HttpBodyReader::Malformed, "closed 3 bytes into a body of 10"},
        {"announced length over the cap",
         "HTTP/1.1 200 OK\r\nContent-Length: 2049\r\n\r\n" + QByteArray(2049, 'x'),
         HttpBodyReader::TooLarge, "announces a body of 3 KiB, more than the 2 KiB"},
        {"one chunk over the cap", chunked + "801\r\n" + QByteArray(2049, 'x'),
         HttpBodyReader::TooLarge, "chunked body is longer than the 2 KiB"},
        {"chunks that add up over the cap",
         chunked + "400\r\n" + QByteArray(1024, 'x') + "\r\n400\r\n" + QByteArray(1024, 'x') +
             "\r\n1\r\nx\r\n0\r\n\r\n",
         HttpBodyReader::TooLarge, "chunked body is longer than the 2 KiB"},
        {"body up to the close over the cap", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(2049, 'x'),
         HttpBodyReader::TooLarge, "body is longer than the 2 KiB"},
        {"trailer fields without end", chunked + "0\r\n" + QByteArray("X-T: y\r\n").repeated(12000),
         HttpBodyReader::TooLarge, "more framing than data"},
    };
    for (const auto& c : cases) {
        // Single bytes, an odd size and the whole answer at once are enough to cross every
        // boundary here.
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(1 << 20)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            const Outcome outcome = readAnswer(c.answer, piece, 2048);
            EXPECT_EQ(outcome.state, c.state);
            EXPECT_TRUE(outcome.problem.contains(QString::fromUtf8(c.problem)))
                << qPrintable(outcome.problem);
            // A refused reader keeps no body, and its problem text never quotes body bytes, which
            // the check for a run of x would reveal.
            if (c.state != HttpBodyReader::Complete) {
                EXPECT_TRUE(outcome.body.isEmpty()) << "a refused body is not kept";
                EXPECT_FALSE(outcome.problem.contains(QLatin1String("xx")));
            }
        }
    }
}

TEST(HttpBody, StopsAtTheCapWithoutReadingOn) {
    HttpHead head;
    head.status = 200;
    head.headers = {{"Content-Length", "999999999999"}};
    // The announced length is checked as the reader is built, so the state is already TooLarge
    // before any feed.
    HttpBodyReader announced(head, "GET", 1024);
    EXPECT_EQ(announced.state(), HttpBodyReader::TooLarge) << "refused before any body byte";

    // Chunks that never end and an answer that never closes: refused at the
    // first byte past the cap, and nothing more is taken.
    head.headers = {{"Transfer-Encoding", "chunked"}};
    HttpBodyReader chunked(head, "GET", 1024);
    // Two chunks of 512 bytes (200 hex) reach the 1024 cap exactly and are still accepted; the
    // next chunk size, 1, is refused at once before any of its data, and a megabyte fed afterwards
    // changes nothing.
    EXPECT_EQ(chunked.feed("200\r\n" + QByteArray(512, 'x') + "\r\n"), HttpBodyReader::NeedMore);
    EXPECT_EQ(chunked.feed("200\r\n" + QByteArray(512, 'x') + "\r\n"), HttpBodyReader::NeedMore);
    EXPECT_EQ(chunked.feed("1\r\n"), HttpBodyReader::TooLarge);
    EXPECT_EQ(chunked.feed(QByteArray(1 << 20, 'x')), HttpBodyReader::TooLarge);
    EXPECT_TRUE(chunked.body().isEmpty());

    head.headers.clear();
    HttpBodyReader untilClose(head, "GET", 1024);
    // 1024 bytes read up to the close sit exactly at the cap and are accepted; one more byte makes
    // it TooLarge, and finish keeps that state instead of completing.
    EXPECT_EQ(untilClose.feed(QByteArray(1024, 'x')), HttpBodyReader::NeedMore);
    EXPECT_EQ(untilClose.feed("x"), HttpBodyReader::TooLarge);
    EXPECT_EQ(untilClose.finish(), HttpBodyReader::TooLarge);
}

TEST(HttpBody, TheHeadReaderHandsOverEveryByteAfterTheHead) {
    // A body far larger than the head's own bound, arriving with the head in
    // one read: none of it may be lost between the two readers.
    const QByteArray body(200 * 1024, 'b');
    HttpHeadReader headReader;
    ASSERT_EQ(headReader.feed("HTTP/1.1 200 OK\r\nContent-Length: 204800\r\n\r\n" + body),
              HttpHeadReader::Complete);
    // No cap is passed, so the reader's default must admit all 204800 bytes.
    HttpBodyReader reader(headReader.head(), "GET");
    EXPECT_EQ(reader.feed(headReader.takeRest()), HttpBodyReader::Complete);
    EXPECT_EQ(reader.body(), body);
    EXPECT_TRUE(headReader.takeRest().isEmpty()) << "handed over once";
}
