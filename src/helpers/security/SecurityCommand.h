#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One command of the keychain tool, in the subset the product uses:
//
//   find-generic-password   [-a ACCOUNT] [-s SERVICE] [-g] [-w] [KEYCHAIN]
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
// keychain after -w would be taken as the secret. For find, -w and -g are
// flags: -w prints the secret alone on standard output; -g prints the item's
// attributes on standard output and the secret on standard error; with
// neither only the attributes are printed (PasswordPrinting.h has the forms).
// KEYCHAIN is the absolute path of a keychain file, or the login keychain's
// name, login.keychain (or login.keychain-db); without it a find or a delete
// searches the search list, the login keychain and then the System keychain,
// and an add goes to the login keychain.
struct SecurityCommand {
    enum class Verb { Find, Add, Delete };

    Verb verb = Verb::Find;
    std::optional<QString> account;
    std::optional<QString> service;
    bool replace = false;             // add -U
    bool printSecret = false;         // find -w
    bool printPasswordLine = false;   // find -g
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

// Whether a keychain word names the login keychain rather than a file.
bool isLoginKeychainName(const QString& word);
