#pragma once
// Readable Qt values in test failure messages. Every test file gets this
// header through the compiler, so all of them print Qt values alike.

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <ostream>

// UTF-8 bytes in quotes, with control bytes, quotes and backslashes escaped.
inline void printQuotedBytes(const QByteArray& bytes, std::ostream* out) {
    *out << '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            *out << "\\n";
        } else if (c == '"' || c == '\\') {
            *out << '\\' << c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            *out << escaped;
        } else {
            *out << c;
        }
    }
    *out << '"';
}

inline void PrintTo(const QString& text, std::ostream* out) {
    printQuotedBytes(text.toUtf8(), out);
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    printQuotedBytes(bytes, out);
}
