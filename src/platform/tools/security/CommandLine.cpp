#include "CommandLine.h"

namespace {

// White space as the C locale's isspace(3) has it; bytes of UTF-8 sequences
// are never white space.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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
    enum class State { BetweenWords, Plain, Quoted };
    QList<QByteArray> words;
    State state = State::BetweenWords;
    char quote = 0;
    bool escaped = false;
    QByteArray word;

    for (const char c : line) {
        if (words.size() >= kMaxCommandWords)
            break;
        if (escaped) {
            word.append(c);
            escaped = false;
            continue;
        }
        switch (state) {
        case State::BetweenWords:
            if (isSpace(c))
                continue;
            word.clear();
            if (c == '"' || c == '\'') {
                quote = c;
                state = State::Quoted;
                continue;
            }
            state = State::Plain;
            [[fallthrough]];
        case State::Plain:
            if (c == '\\') {
                escaped = true;
            } else if (isSpace(c)) {
                words.append(word);
                state = State::BetweenWords;
            } else {
                word.append(c);
            }
            break;
        case State::Quoted:
            if (c == '\\') {
                escaped = true;
            } else if (c == quote) {
                words.append(word);
                state = State::BetweenWords;
            } else {
                word.append(c);
            }
            break;
        }
    }
    if (state != State::BetweenWords && words.size() < kMaxCommandWords)
        words.append(word);
    return words;
}
