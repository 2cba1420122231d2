/*
 * Reads an HTTP answer's body according to the framing its head declares. The constructor picks
 * the framing: none for HEAD, 1xx, 204 and 304; chunked when any Transfer-Encoding is present; a
 * fixed length from Content-Length; otherwise until the connection closes. Malformed or oversized
 * declarations are rejected up front. feed takes bytes as they arrive, and chunked input runs a
 * small state machine (size line, data, data end, trailer) whose lines takeLine assembles across
 * calls. finish is called on close, and any failure through fail clears the buffers and then
 * sticks.
 */
#include "collector/HttpBody.h"

#include <utility>

namespace {

// A chunk size line with its extensions, and a trailer field line, are short:
// one longer than this is not an answer worth reading on.
constexpr qsizetype maxFramingLine = 4096;

// The transfer codings of the head, lower case, in order.
QList<QByteArray> transferCodings(const HttpHead& head) {
    // Repeated fields and comma lists are flattened, so "gzip, Chunked" gives [gzip, chunked].
    QList<QByteArray> codings;
    for (const QByteArray& value : head.values("Transfer-Encoding"))
        for (const QByteArray& part : value.split(','))
            if (const QByteArray coding = part.trimmed().toLower(); !coding.isEmpty())
                codings << coding;
    return codings;
}

// Digits only, at most 18 of them so the value fits; -1 otherwise.
qint64 decimalLength(QByteArrayView text) {
    // Eighteen digits stay below 10^18, which fits in qint64 without overflow. Signs and inner
    // spaces give -1, while leading zeros are accepted.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A chunk size: 1 to 15 hexadecimal digits; -1 otherwise.
qint64 hexLength(QByteArrayView text) {
    // Fifteen hex digits are 60 bits, which fits in qint64; "1a" gives 26.
    if (text.isEmpty() || text.size() > 15)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

QString kib(qsizetype bytes) {
    // Rounds up, so 1 byte shows as "1 KiB" and 4097 bytes as "5 KiB".
    return QStringLiteral("%1 KiB").arg((bytes + 1023) / 1024);
}

} // namespace

HttpBodyReader::HttpBodyReader(const HttpHead& head, const QByteArray& requestMethod,
                               qsizetype maxBytes)
    : maxBytes_(maxBytes) {
    // These answers carry no body whatever their headers say, so the reader is complete at once.
    if (requestMethod == "HEAD" || head.status < 200 || head.status == 204 || head.status == 304) {
        state_ = Complete;
        return;
    }
    const QList<QByteArray> codings = transferCodings(head);
    if (!codings.isEmpty()) {
        // We ask for no transfer coding (no TE field), so chunked alone is the
        // one a server may use; a Content-Length beside it is overridden.
        framing_ = Framing::Chunked;
        // Only a single "chunked" passes. "gzip, chunked" and "chunked, chunked" both fail as
        // Malformed.
        if (codings != QList<QByteArray>{"chunked"})
            fail(Malformed, QStringLiteral("the answer uses a transfer coding that was not asked "
                                           "for (%1)")
                                .arg(QString::fromLatin1(codings.join(", ").left(80))));
        return;
    }
    const QList<QByteArray> lengths = head.values("Content-Length");
    if (lengths.isEmpty()) {
        framing_ = Framing::UntilClose;
        return;
    }
    framing_ = Framing::Length;
    // Repeated fields or a list must all say the same number.
    qint64 length = -1;
    // "5, 5" together with a second field "5" gives 5. "5, 6", an empty part or "abc" fails.
    for (const QByteArray& value : lengths) {
        for (const QByteArray& part : value.split(',')) {
            const qint64 one = decimalLength(part.trimmed());
            if (one < 0 || (length >= 0 && one != length)) {
                fail(Malformed, QStringLiteral("the answer's Content-Length is not one number"));
                return;
            }
            length = one;
        }
    }
    // The announced size is refused before any byte of the body is read.
    if (length > maxBytes_) {
        fail(TooLarge,
             QStringLiteral("the answer announces a body of %1, more than the %2 the collector "
                            "reads")
                 .arg(kib(qsizetype(length)), kib(maxBytes_)));
        return;
    }
    expected_ = qsizetype(length);
    if (expected_ == 0)
        state_ = Complete;
}

// Clearing body_ and line_ ensures a failed read hands on no partial data. Returning the state
// lets callers write "return fail(...)".
HttpBodyReader::State HttpBodyReader::fail(State state, const QString& problem) {
    state_ = state;
    problem_ = problem;
    body_.clear();
    line_.clear();
    return state_;
}

HttpBodyReader::State HttpBodyReader::feed(QByteArrayView bytes) {
    // Once Complete or failed, later bytes are ignored and the same state is returned.
    if (state_ != NeedMore)
        return state_;
    switch (framing_) {
    case Framing::Empty:
        break;
    case Framing::Length: {
        // Bytes past the announced length are dropped: with 10 expected, 6 held and 8 arriving,
        // only 4 are taken.
        const qsizetype take = qMin(expected_ - body_.size(), bytes.size());
        body_ += bytes.first(take);
        if (body_.size() == expected_)
            state_ = Complete;
        break;
    }
    case Framing::UntilClose:
        // The limit is checked before appending, so body_ never exceeds maxBytes_.
        if (body_.size() + bytes.size() > maxBytes_)
            return fail(TooLarge, QStringLiteral("the answer's body is longer than the %1 the "
                                                 "collector reads")
                                      .arg(kib(maxBytes_)));
        body_ += bytes;
        break;
    case Framing::Chunked:
        return feedChunked(bytes);
    }
    return state_;
}

// Consumes bytes through the next '\n', or all of them when none comes, keeping a partial line in
// line_. It returns true only for a complete line, with CRLF or a bare LF removed.
bool HttpBodyReader::takeLine(QByteArrayView& bytes, QByteArray& line) {
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype take = end < 0 ? bytes.size() : end + 1;
    framingBytes_ += take;
    if (line_.size() + take > maxFramingLine) {
        fail(Malformed, QStringLiteral("a line of the chunked body is longer than %1")
                            .arg(kib(maxFramingLine)));
        return false;
    }
    // Framing is small beside the data, whatever the chunk sizes: a server
    // that sends mostly framing is not sending an answer.
    if (framingBytes_ > qMax<qsizetype>(qsizetype{64} * 1024, maxBytes_)) {
        fail(TooLarge, QStringLiteral("the chunked body carries more framing than data"));
        return false;
    }
    line_ += bytes.first(take);
    bytes = bytes.sliced(take);
    if (end < 0)
        return false;
    line = std::exchange(line_, QByteArray());
    line.chop(line.endsWith("\r\n") ? 2 : 1);
    return true;
}

HttpBodyReader::State HttpBodyReader::feedChunked(QByteArrayView bytes) {
    while (state_ == NeedMore && !bytes.isEmpty()) {
        QByteArray line;
        switch (chunk_) {
        case Chunk::SizeLine:
            if (takeLine(bytes, line))
                startChunk(line);
            break;
        case Chunk::Data: {
            // A chunk's data may span several feeds; expected_ holds what remains of the current
            // chunk.
            const qsizetype take = qMin(expected_, bytes.size());
            body_ += bytes.first(take);
            bytes = bytes.sliced(take);
            expected_ -= take;
            if (expected_ == 0)
                chunk_ = Chunk::DataEnd;
            break;
        }
        case Chunk::DataEnd:
            if (!takeLine(bytes, line))
                break;
            // The line after the data must be empty; any text there means the chunk ran past its
            // size.
            if (!line.isEmpty())
                return fail(Malformed,
                            QStringLiteral("a chunk of the answer is longer than its size says"));
            chunk_ = Chunk::SizeLine;
            break;
        case Chunk::Trailer:
            // Trailer fields are passed over; an empty line ends the body.
            if (takeLine(bytes, line) && line.isEmpty())
                state_ = Complete;
            break;
        }
    }
    return state_;
}

// "1a;name=value": the size, then extensions that are passed over.
HttpBodyReader::State HttpBodyReader::startChunk(const QByteArray& line) {
    const qsizetype semicolon = line.indexOf(';');
    // "1a;name=value" reads "1a", which is 26.
    const qint64 size = hexLength((semicolon < 0 ? line : line.left(semicolon)).trimmed());
    if (size < 0)
        return fail(Malformed,
                    QStringLiteral("a chunk size of the answer is not a hexadecimal number"));
    // Comparing against the room left avoids adding to body_.size(). With a maximum of 1024 and
    // 1000 bytes held, a chunk of 0x20 (32) exceeds the 24 left and fails.
    if (size > maxBytes_ - body_.size())
        return fail(
            TooLarge,
            QStringLiteral("the answer's chunked body is longer than the %1 the collector reads")
                .arg(kib(maxBytes_)));
    expected_ = qsizetype(size);
    chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
    return state_;
}

HttpBodyReader::State HttpBodyReader::finish() {
    if (state_ != NeedMore)
        return state_;
    // For until-close framing, the close is the only end, so it completes the body.
    if (framing_ == Framing::UntilClose) {
        state_ = Complete;
        return state_;
    }
    // A short fixed-length body fails, for example "closed 6 bytes into a body of 10". A chunked
    // body fails on any close before its final empty line.
    if (framing_ == Framing::Length)
        return fail(Malformed, QStringLiteral("the connection closed %1 bytes into a body of %2")
                                   .arg(body_.size())
                                   .arg(expected_));
    return fail(Malformed,
                QStringLiteral("the connection closed before the end of the chunked body"));
}
