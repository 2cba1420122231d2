#include "config/JsonPortTexts.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A small reader over a document already known to be valid JSON: it follows
// only the path sources[i].port and skips everything else.
class PortScanner {
  public:
    explicit PortScanner(const QByteArray& json) : s_(json) {}

    QHash<qsizetype, QString> run() {
        skipSpace();
        if (peek() == '{')
            object(Level::Top, 0);
        return ports_;
    }

  private:
    enum class Level { Top, Sources, Source, Port, Other };

    char peek() const { return i_ < s_.size() ? s_.at(i_) : '\0'; }
    void skipSpace() {
        while (i_ < s_.size() &&
               (s_.at(i_) == ' ' || s_.at(i_) == '\t' || s_.at(i_) == '\n' || s_.at(i_) == '\r'))
            ++i_;
    }
    // The string at i_ (which is a double quote), decoded; i_ moves past it.
    QString string() {
        const qsizetype start = i_++;
        bool escaped = false;
        while (i_ < s_.size() && s_.at(i_) != '"') {
            if (s_.at(i_) == '\\') {
                escaped = true;
                ++i_;
            }
            ++i_;
        }
        ++i_;
        const QByteArray token = s_.mid(start, i_ - start);
        if (!escaped)
            return QString::fromUtf8(token.mid(1, token.size() - 2));
        return QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
    }
    // Skips any value, nested ones included.
    void skipValue() {
        int depth = 0;
        do {
            skipSpace();
            const char c = peek();
            if (c == '"')
                string();
            else if (c == '{' || c == '[')
                ++depth, ++i_;
            else if (c == '}' || c == ']')
                --depth, ++i_;
            else if (c == ',' || c == ':' || scalar().isEmpty())
                ++i_; // a separator, or a character of no value: never stand still on it
        } while (depth > 0 && i_ < s_.size());
    }
    QByteArray scalar() {
        const qsizetype start = i_;
        while (i_ < s_.size() && QByteArrayView("+-.0123456789eEtrufalsn").contains(s_.at(i_)))
            ++i_;
        return s_.mid(start, i_ - start);
    }
    void value(Level level, qsizetype index) {
        skipSpace();
        const char c = peek();
        if (level == Level::Port) {
            if (c == '-' || (c >= '0' && c <= '9')) {
                ports_.insert(index, QString::fromLatin1(scalar()));
            } else {
                ports_.remove(index);
                skipValue();
            }
        } else if (c == '{' && (level == Level::Top || level == Level::Source)) {
            object(level, index);
        } else if (c == '[' && level == Level::Sources) {
            array();
        } else {
            skipValue();
        }
    }
    void object(Level level, qsizetype index) {
        ++i_;
        for (;;) {
            skipSpace();
            if (peek() != '"') { // '}' or the end
                ++i_;
                return;
            }
            const QString key = string();
            skipSpace();
            ++i_; // ':'
            Level child = Level::Other;
            if (level == Level::Top && key == QLatin1String("sources")) {
                ports_.clear(); // of two "sources" keys the last one counts
                child = Level::Sources;
            } else if (level == Level::Source && key == QLatin1String("port")) {
                ports_.remove(index); // of two "port" keys the last one counts
                child = Level::Port;
            }
            value(child, index);
            skipSpace();
            if (peek() == ',')
                ++i_;
        }
    }
    void array() {
        ++i_;
        for (qsizetype index = 0;; ++index) {
            skipSpace();
            if (peek() == ']' || i_ >= s_.size()) {
                ++i_;
                return;
            }
            const qsizetype at = i_;
            value(Level::Source, index);
            if (i_ == at)
                return;
            skipSpace();
            if (peek() == ',')
                ++i_;
        }
    }

    const QByteArray& s_;
    qsizetype i_ = 0;
    QHash<qsizetype, QString> ports_;
};

} // namespace

QHash<qsizetype, QString> writtenSourcePortNumbers(const QByteArray& json) {
    return PortScanner(json).run();
}
