#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One command of the keychain tool, in the subset the product uses:
//
//   find-generic-password   [-a ACCOUNT] [-s SERVICE] -w [KEYCHAIN]
//   add-generic-password    [-U] -a ACCOUNT -s SERVICE -w SECRET [KEYCHAIN]
//   add-generic-password    [-U] -a ACCOUNT -s SERVICE -w
//   delete-generic-password [-a ACCOUNT] [-s SERVICE] [KEYCHAIN]
//
// Options are read as getopt(3) reads them: they come before the keychain, in
// any order; a value may follow its letter in the same word (-aACCOUNT) or be
// the next word, whatever that word looks like; flags may be grouped (-Uw);
// "--" ends the options. For add, -w takes the next word as the secret; only
// when -w is the very last word does the tool ask for the secret (getpass
// style, see SecretPrompt.h); that form stores in the login keychain, since a
// keychain after -w would be taken as the secret. For find, -w is a flag: print the secret alone.
// KEYCHAIN is the absolute path of a keychain file; without it the login
// keychain is meant.
struct SecurityCommand {
    enum class Verb { Find, Add, Delete };

    Verb verb = Verb::Find;
    std::optional<QString> account;
    std::optional<QString> service;
    bool replace = false;             // add -U
    bool printSecret = false;         // find -w
    std::optional<QByteArray> secret; // add -w SECRET
    bool promptForSecret = false;     // add with -w as the last word
    std::optional<QString> keychainPath;
};

// The verb of a command name, or nothing for a name the tool does not know.
std::optional<SecurityCommand::Verb> securityVerb(const QByteArray& name);

// The parsed command (words[0] is its name), or nothing with a usage message
// in *error. The message never repeats a word that is not an option name,
// since a misplaced word may be a secret.
std::optional<SecurityCommand> parseSecurityCommand(const QList<QByteArray>& words, QString* error);

QString securityUsage();
