#include "CommandLine.h"

namespace {

// White space as the C locale's isspace(3) has it; bytes of UTF-8 sequences
// are never white space.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits a line into words, one character at a time: white space separates
// words, single or double quotes group one, and a backslash takes the next
// character as it is.
class WordSplitter {
  public:
    void take(char c) {
        if (escaped_) {
            word_.append(c);
            escaped_ = false;
            return;
        }
        switch (state_) {
        case State::BetweenWords:
            startWord(c);
            break;
        case State::Plain:
            inWord(c, isSpace(c));
            break;
        case State::Quoted:
            inWord(c, c == quote_);
            break;
        }
    }
    const QList<QByteArray>& words() const { return words_; }
    // The words, the last one included when the line ends inside it.
    QList<QByteArray> finish() {
        if (state_ != State::BetweenWords && words_.size() < kMaxCommandWords)
            words_.append(word_);
        return words_;
    }

  private:
    enum class State { BetweenWords, Plain, Quoted };

    void startWord(char c) {
        if (isSpace(c))
            return;
        word_.clear();
        if (c == '"' || c == '\'') {
            quote_ = c;
            state_ = State::Quoted;
            return;
        }
        state_ = State::Plain;
        inWord(c, false);
    }
    // A character inside a word; `ends` when it is the one that ends the word.
    void inWord(char c, bool ends) {
        if (c == '\\') {
            escaped_ = true;
        } else if (ends) {
            words_.append(word_);
            state_ = State::BetweenWords;
        } else {
            word_.append(c);
        }
    }

    QList<QByteArray> words_;
    State state_ = State::BetweenWords;
    char quote_ = 0;
    bool escaped_ = false;
    QByteArray word_;
};

} // namespace

std::optional<QByteArray> readCommandLine(std::FILE* stream) {
    QByteArray line;
    while (line.size() < kMaxCommandLineBytes) {
        const int c = std::getc(stream);
        if (c == EOF)
            return std::nullopt;
        if (c == '\n')
            return line;
        line.append(static_cast<char>(c));
    }
    return line;
}

QList<QByteArray> splitCommandLine(const QByteArray& line) {
    WordSplitter splitter;
    for (const char c : line) {
        if (splitter.words().size() >= kMaxCommandWords)
            break;
        splitter.take(c);
    }
    return splitter.finish();
}
