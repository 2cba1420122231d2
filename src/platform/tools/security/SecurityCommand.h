#pragma once

#include <QList>
#include <QString>

#include <optional>

// One command line of the keychain tool, in the subset the product uses:
//
//   find-generic-password   [-a ACCOUNT] [-s SERVICE] -w [KEYCHAIN]
//   add-generic-password    [-U] -a ACCOUNT -s SERVICE -w [KEYCHAIN]
//   delete-generic-password [-a ACCOUNT] [-s SERVICE] [KEYCHAIN]
//
// Options come in any order. -w is a flag: find prints the secret alone, add
// reads the secret from standard input (never from an argument). KEYCHAIN is
// the absolute path of a keychain file; without it the login keychain is meant.
struct SecurityCommand {
    enum class Verb { Find, Add, Delete };

    Verb verb = Verb::Find;
    std::optional<QString> account;
    std::optional<QString> service;
    bool replace = false;    // -U
    bool secretOnly = false; // -w
    std::optional<QString> keychainPath;
};

// The parsed command, or nothing with a usage message in *error. The message
// never repeats a word that is not an option name, since a misplaced word
// may be a secret.
std::optional<SecurityCommand> parseSecurityCommand(const QList<QString>& arguments,
                                                    QString* error);

QString securityUsage();
