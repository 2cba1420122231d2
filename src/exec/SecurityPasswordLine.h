#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reading a secret back from the keychain tool. The product reads with
// `find-generic-password ... -g`, which prints the item's attributes on
// standard output and the secret on standard error, on one line:
//
//   password: "TEXT"           the secret as it is: every byte is printable
//                              ASCII and none is a backslash
//   password: 0xHEX  "TEXT"    some byte is not: HEX is every byte in hex
//   password: 0xHEX<space>     no byte is
//   password:<space>           the secret is empty
//
// Unlike -w, which prints a secret holding "é" or a tab as bare hex that looks
// just like a secret made of hex digits, these forms never look alike.

// The secret of the "password: " line in `errorOutput` (the tool's standard
// error), or nothing when there is no such line or it is not in one of those
// forms.
std::optional<QByteArray> secretFromPasswordLine(const QByteArray& errorOutput);

// The login keychain as a find names it, so that a lookup meant for it never
// reaches the System keychain of the tool's search list.
inline const QString loginKeychainName = QStringLiteral("login.keychain");
