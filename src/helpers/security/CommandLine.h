#pragma once

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <optional>

// The command lines of the tool's interactive mode (security -i), read and
// split as the macOS tool does.

// The longest line: a longer one is cut there and its rest is read as the
// next line.
constexpr qsizetype kMaxCommandLineBytes = 4095;
// The most words of a line; words beyond it are dropped.
constexpr qsizetype kMaxCommandWords = 32;

// The next line of stream, without its line feed; nothing at the end of the
// stream. A last line that does not end in a line feed is not a command and
// is dropped.
std::optional<QByteArray> readCommandLine(std::FILE* stream);

// The words of a line. White space separates words. A word that begins with
// a double or a single quote runs to the next unescaped quote of that kind
// (or to the end of the line), so it may hold white space and the other
// quote; the quotes are not part of it. In and out of quotes a backslash
// takes the next character as it is. A quote inside an unquoted word is an
// ordinary character.
//
// So any text without a line feed or a NUL becomes one word written as
// "TEXT" with each backslash and double quote in it preceded by a backslash.
QList<QByteArray> splitCommandLine(const QByteArray& line);
