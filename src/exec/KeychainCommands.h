#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The `security` command lines that read and store generic-password items.
// `tool` is how the command names the keychain tool (Tools::securityInCommands:
// "security" on macOS, the helper program's quoted absolute path elsewhere). Data
// words go through shellQuote.
//
// A lookup names its keychain (the login keychain as login.keychain, so the
// tool's search list never hands back a System keychain item) and runs -g:
// what the command prints is the tool's standard error alone, whose
// "password: " line secretFromPasswordLine reads (SecurityPasswordLine.h).
QString keychainLookupCommand(const QString& tool, const QString& account, const QString& service);
QString systemKeychainLookupCommand(const QString& tool, const QString& account,
                                    const QString& service, const QString& systemKeychainPath);

// A store runs the tool in its interactive mode and hands it the whole
// add-generic-password command, secret included, on standard input: the
// secret never appears in an argument list, and the tool takes it from the
// word after -w as it documents. The item goes to the login keychain and an
// existing one is replaced (-U).
QString keychainStoreCommand(const QString& tool);

// What a store writes to the tool's standard input: one command line,
//
//   add-generic-password -U -a "ACCOUNT" -s "SERVICE" -w "SECRET"
//
// ending in a line feed. A value the line cannot carry (one that does not
// pass secretFitsKeychain, or a line over the tool's length limit) is never
// cut short: the input is then a line the tool refuses, so the store fails as
// a whole and nothing is stored.
QByteArray keychainStoreInput(const QString& account, const QString& service,
                              const QString& secret);

// One word of the tool's interactive command line: the text in double
// quotes, each backslash and double quote in it preceded by a backslash.
QByteArray securityInteractiveWord(const QString& text);

// The keychain services of the two secrets.
inline const QString collectorKeychainService =
    QStringLiteral("ORBEL ZEVRA Collector"); // BIMcloud password
inline const QString ingestKeychainService =
    QStringLiteral("ORBEL ZEVRA Ingest"); // collector token
