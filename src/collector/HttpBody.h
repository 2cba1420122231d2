#pragma once

#include "collector/HttpWire.h"

#include <QByteArray>
#include <QString>

// Reads the body of an answer whose head HttpHeadReader read, from the bytes
// of the connection as they come (HttpHeadReader::takeRest first), keeping at
// most maxBytes of body. The framing follows the head (RFC 9112 section 6.3):
// none for HEAD, 1xx, 204 and 304; chunked when the last transfer coding is
// chunked; Content-Length; otherwise everything up to the close of the
// connection. A body announced or found larger than the cap is refused at
// once, and nothing more is read.
class HttpBodyReader {
  public:
    enum State { NeedMore, Complete, Malformed, TooLarge };
    enum class Framing { Empty, Length, Chunked, UntilClose };
    static constexpr qsizetype defaultMaxBytes = qsizetype{16} * 1024 * 1024;

    // requestMethod: the method of the request this answers ("HEAD" has no body).
    HttpBodyReader(const HttpHead& head, const QByteArray& requestMethod,
                   qsizetype maxBytes = defaultMaxBytes);

    // Takes the next bytes; bytes after the end of the body are passed over.
    State feed(QByteArrayView bytes);
    // The peer closed the connection: the end of an answer without a length,
    // a cut-off body for the others.
    State finish();

    State state() const { return state_; }
    Framing framing() const { return framing_; }
    // The body once Complete (chunks joined, chunk framing and trailers gone).
    const QByteArray& body() const { return body_; }
    // Why the body was refused (Malformed, TooLarge), for a finding; never
    // any of the body's bytes.
    const QString& problem() const { return problem_; }

  private:
    enum class Chunk { SizeLine, Data, DataEnd, Trailer };

    State fail(State state, const QString& problem);
    State feedChunked(QByteArrayView bytes);
    State startChunk(const QByteArray& line);
    // A line of the chunk framing, CRLF or bare LF; false until it is whole.
    bool takeLine(QByteArrayView& bytes, QByteArray& line);

    qsizetype maxBytes_;
    Framing framing_ = Framing::Empty;
    State state_ = NeedMore;
    qsizetype expected_ = 0;
    // Bytes of chunk framing (size lines, extensions, trailers) taken so far.
    qsizetype framingBytes_ = 0;
    Chunk chunk_ = Chunk::SizeLine;
    QByteArray line_;
    QByteArray body_;
    QString problem_;
};
