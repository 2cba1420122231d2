/*
 * Checks the HTTP wire helpers in both directions: the request head built from a URL, and the
 * answer head read from bytes that may be split anywhere, together with the values read from it,
 * the authentication schemes and the Retry-After wait. The head reader is driven by repeated feed
 * calls until it leaves NeedMore, and a size bound given when it is built limits how much it
 * takes.
 */
#include "collector/HttpWire.h"

#include <gtest/gtest.h>

// The request target is the path and query only; Host drops the default port 443 but keeps 8080,
// brackets an IPv6 literal and carries an international name in its ASCII form. Every head ends
// with the given fields, then Connection: close and the blank line.
TEST(HttpWire, RequestHeadNeverCarriesUserInformationOrFragment) {
    const struct {
        const char* url;
        const char* firstLines;
    } cases[] = {
        {"https://user:pw@bim.example/manager/?a=1#frag",
         "GET /manager/?a=1 HTTP/1.1\r\nHost: bim.example\r\n"},
        {"http://bim.example:8080", "GET / HTTP/1.1\r\nHost: bim.example:8080\r\n"},
        {"https://bim.example:443/x", "GET /x HTTP/1.1\r\nHost: bim.example\r\n"},
        {"http://[::1]:28000/", "GET / HTTP/1.1\r\nHost: [::1]:28000\r\n"},
        {"https://bücher.example/", "GET / HTTP/1.1\r\nHost: xn--bcher-kva.example\r\n"},
    };
    for (const auto& c : cases) {
        const QByteArray head =
            httpRequestHead("GET", QUrl(QString::fromUtf8(c.url)), {{"User-Agent", "test"}});
        EXPECT_TRUE(head.startsWith(c.firstLines)) << head.constData();
        EXPECT_TRUE(head.endsWith("User-Agent: test\r\nConnection: close\r\n\r\n"))
            << head.constData();
        EXPECT_FALSE(head.contains("pw")) << head.constData();
        EXPECT_FALSE(head.contains("frag")) << head.constData();
    }
}

TEST(HttpWire, ReadsTheFirstFinalHeadWhateverTheChunks) {
    // The 100 and 103 answers are interim and are passed over, so the head read is the 401. The
    // folded X-Folded line is joined with one space, and the comma inside the quoted Basic
    // parameter does not split off a scheme.
    const QByteArray answer = "HTTP/1.1 100 Continue\r\n\r\n"
                              "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                              "HTTP/1.1 401 Unauthorized\r\n"
                              "Server: srv\r\n"
                              "WWW-Authenticate: Basic realm=\"a, b\", charset=\"UTF-8\"\r\n"
                              "WWW-Authenticate: Negotiate, NTLM\r\n"
                              "X-Folded: one\r\n two\r\n"
                              "\r\n"
                              "body that is never read";
    for (const int chunk : {1, 7, 4096}) {
        SCOPED_TRACE(chunk);
        HttpHeadReader reader;
        HttpHeadReader::State state = HttpHeadReader::NeedMore;
        for (qsizetype at = 0; at < answer.size() && state == HttpHeadReader::NeedMore; at += chunk)
            state = reader.feed(answer.mid(at, chunk));
        ASSERT_EQ(state, HttpHeadReader::Complete);
        EXPECT_EQ(reader.head().status, 401);
        EXPECT_EQ(reader.head().reason, "Unauthorized");
        EXPECT_EQ(reader.head().value("server"), "srv");
        EXPECT_EQ(reader.head().value("x-folded"), "one two");
        EXPECT_EQ(authenticationSchemes(reader.head()),
                  QList<QByteArray>({"Basic", "Negotiate", "NTLM"}));
        EXPECT_TRUE(reader.head().value("Link").isEmpty()) << "interim answers are passed over";
    }
}

TEST(HttpWire, RefusesWhatIsNotAHeadOrTooLargeAtOnce) {
    const struct {
        const char* name;
        QByteArray bytes;
        HttpHeadReader::State state;
    } cases[] = {
        {"bare LF lines", "HTTP/1.0 200 OK\nServer: x\n\n", HttpHeadReader::Complete},
        {"no reason", "HTTP/1.1 204\r\n\r\n", HttpHeadReader::Complete},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", HttpHeadReader::Malformed},
        {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", HttpHeadReader::Malformed},
        {"field without colon", "HTTP/1.1 200 OK\r\nServer\r\n\r\n", HttpHeadReader::Malformed},
        {"space in field name", "HTTP/1.1 200 OK\r\nSer ver: x\r\n\r\n", HttpHeadReader::Malformed},
        {"endless head", "HTTP/1.1 200 OK\r\n" + QByteArray(200, 'x'), HttpHeadReader::TooLarge},
        {"unfinished", "HTTP/1.1 200 OK\r\nServer: x\r\n", HttpHeadReader::NeedMore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a bound of 100 bytes, a head still growing beyond it is TooLarge, and bytesRead
        // shows the reader stops at most one byte past the bound instead of taking the whole
        // 200-byte line.
        HttpHeadReader reader(100);
        EXPECT_EQ(reader.feed(c.bytes), c.state);
        EXPECT_LE(reader.bytesRead(), 101);
    }
}

TEST(HttpWire, RetryAfterInSecondsOrAsADate) {
    const QDateTime now = QDateTime::fromString("2026-12-17T10:00:00Z", Qt::ISODate);
    // Dates are measured from the fixed now passed in: a date 30 s after it gives 30000, a date in
    // the past gives 0 rather than a negative wait, and a negative, non-numeric or empty value
    // gives no result.
    const struct {
        QByteArray value;
        std::optional<qint64> ms;
    } cases[] = {
        {"5", 5000},
        {" 0 ", 0},
        {"Thu, 17 Dec 2026 10:00:30 GMT", 30000},
        {"Thu, 17 Dec 2026 09:00:00 GMT", 0},
        {"-3", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retryAfterMs(c.value, now), c.ms) << c.value.constData();
}
