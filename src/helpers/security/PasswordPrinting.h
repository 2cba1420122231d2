#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What find-generic-password prints, byte for byte as the macOS tool prints
// it. Every function returns the text with its line feeds.

// -w: the secret followed by a line feed; when any byte of it is not
// printable in the C locale (isprint: a control character, DEL, any byte of
// 0x80 and above, such as each byte of UTF-8 "é"), the whole secret as
// lower-case hex, two digits a byte, instead. "abc" is "abc\n", "é" is
// "c3a9\n", "a<TAB>b" is "610962\n": hex output and a secret made of hex
// digits look alike.
QByteArray passwordOnlyText(const QByteArray& secret);

// -g: the line on standard error, "password: " and then the secret in one
// of three forms, which never look alike:
//   "TEXT"                  every byte is printable ASCII (space to ~) and
//                           none is a backslash: the secret as it is;
//   0xHEX  "TEXT"           some bytes are not (or are a backslash): upper-
//                           case hex of every byte, two spaces, and the
//                           secret with each such byte written as a
//                           backslash and three octal digits (\011, \134);
//   0xHEX<space>            no byte is: the hex and one space.
// An empty secret leaves "password: " alone on its line.
QByteArray passwordLineText(const QByteArray& secret);

// The item's attributes, printed on standard output by a find without -w:
// the keychain, the class, and the account and service the item was looked
// up by (a quoted form as above for each).
QByteArray attributesText(const QString& keychain, const std::optional<QString>& account,
                          const std::optional<QString>& service);
