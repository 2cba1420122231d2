// The keychain tool of the product on Linux, speaking the interface of the
// macOS `security` tool in the subset the product uses (see SecurityCommand.h).
//
//   security COMMAND [OPTIONS...]   runs one command given as arguments
//   security -i [-q]                reads commands from standard input
//
// Interactive mode reads one command per line, each line ending in a line
// feed, split into words by the tool's own quoting (CommandLine.h), and runs
// them in turn until the input ends. A failing command reports on standard
// error, followed by "NAME: returned STATUS" unless -q is given. The exit
// status is that of the last line, as with the macOS tool: an empty line
// counts as a command that succeeded, so a caller that must see a failure
// sends one command and nothing after it.
//
// Keychains: a KEYCHAIN path argument (the System keychain) names a file
// keychain at that path; login.keychain names the login keychain: the
// desktop's Secret Service, or, in a build with the tests only, a file
// keychain at the path that ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE names
// (LoginKeychain.h). A System keychain that only root may read is read for an
// administrator through pkexec and the product's keychain reader
// (SystemKeychainReader.h); refused authorisation means "not found". As with
// the macOS tool, a find or a delete that names no keychain searches the
// search list: the login keychain, then the System keychain
// (searchListSystemKeychain); an add that names none stores in the login
// keychain.
//
// add-generic-password takes the secret from the word after -w. With -w as
// its last word it asks twice, "password data for new item: " and "retype
// password for new item: " (SecretPrompt.h); answers that differ store
// nothing and fail.
//
// Exit status: 0 done; 44 no such item (find, delete); 45 the item exists
// (add without -U); 2 usage error; 1 unknown command, or the keychain could
// not be read or written. No secret is ever printed, except by a successful
// find with -w (standard output) or -g (standard error), in the macOS tool's
// forms (PasswordPrinting.h).
#include "CommandLine.h"
#include "FileKeychain.h"
#include "LoginKeychain.h"
#include "PasswordPrinting.h"
#include "SecretPrompt.h"
#include "SecurityCommand.h"
#include "SystemKeychainReader.h"

#include <QRegularExpression>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kNotFound = 44;
constexpr int kAlreadyExists = 45;

int complain(const QString& message, int status) {
    std::fprintf(stderr, "security: %s\n", message.toUtf8().constData());
    return status;
}

// A command name as it may be repeated in a message: a word that does not
// look like one may be a secret typed in the wrong place.
QString nameForMessage(const QByteArray& word) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z][A-Za-z0-9-]{0,63}$"));
    const QString text = QString::fromUtf8(word);
    return name.match(text).hasMatch() ? text : QStringLiteral("(not shown)");
}

// A keychain the tool looks in: a file (a System keychain) or the login
// keychain.
struct Keychain {
    QString name; // as the attributes show it
    std::optional<QString> file;
};

Keychain namedKeychain(const QString& word) {
    if (isLoginKeychainName(word))
        return Keychain{QStringLiteral("login.keychain"), std::nullopt};
    return Keychain{word, word};
}

// The keychains a find or a delete looks in, in turn: the one named, or the
// search list, the login keychain and then the System keychain.
QList<Keychain> searchList(const SecurityCommand& command) {
    if (command.keychainPath)
        return {namedKeychain(*command.keychainPath)};
    return {Keychain{QStringLiteral("login.keychain"), std::nullopt},
            Keychain{searchListSystemKeychain(), searchListSystemKeychain()}};
}

std::unique_ptr<KeychainStore> storeFor(const Keychain& keychain) {
    if (keychain.file)
        return std::make_unique<FileKeychain>(*keychain.file);
    return loginKeychain();
}

StoreResult findIn(const Keychain& keychain, const ItemQuery& query, QByteArray* secret,
                   QString* error) {
    if (keychain.file && SystemKeychainReader::needsAdministrator(*keychain.file))
        return SystemKeychainReader::find(*keychain.file, query, secret);
    return storeFor(keychain)->find(query, secret, error);
}

// Runs `action` on each keychain of the list until one holds the item. A
// keychain that cannot be read does not end the search; its error is the
// answer when no later one holds the item.
template <typename Action>
StoreResult searchFor(const QList<Keychain>& keychains, QString* error, Keychain* where,
                      Action action) {
    StoreResult answer = StoreResult::NotFound;
    for (const Keychain& keychain : keychains) {
        QString why;
        const StoreResult result = action(keychain, &why);
        if (result == StoreResult::Ok) {
            *where = keychain;
            return result;
        }
        if (result == StoreResult::Failed && answer == StoreResult::NotFound) {
            answer = result;
            *error = why;
        }
    }
    return answer;
}

bool writeOut(std::FILE* stream, const QByteArray& text) {
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream);
    return std::fflush(stream) == 0;
}

int statusOf(StoreResult result, const QString& error) {
    switch (result) {
    case StoreResult::Ok:
        return 0;
    case StoreResult::NotFound:
        return complain(QStringLiteral("SecKeychainSearchCopyNext: The specified item could not "
                                       "be found in the keychain."),
                        kNotFound);
    case StoreResult::AlreadyExists:
        return complain(QStringLiteral("SecKeychainItemCreateFromContent: The specified item "
                                       "already exists in the keychain."),
                        kAlreadyExists);
    case StoreResult::Failed:
        break;
    }
    return complain(error, 1);
}

std::optional<QByteArray> promptedSecret() {
    const QByteArray first = askForSecret("password data for new item: ", stdin);
    const QByteArray second = askForSecret("retype password for new item: ", stdin);
    if (first != second)
        return std::nullopt;
    return first;
}

int runCommand(const QList<QByteArray>& words) {
    if (words.isEmpty())
        return 0;
    if (!securityVerb(words.first()))
        return complain(QStringLiteral("unknown command \"%1\"").arg(nameForMessage(words.first())),
                        1);
    QString error;
    const std::optional<SecurityCommand> command = parseSecurityCommand(words, &error);
    if (!command) {
        complain(error, 2);
        std::fprintf(stderr, "%s\n", securityUsage().toUtf8().constData());
        return 2;
    }

    const ItemQuery query{command->account, command->service};
    Keychain where;
    switch (command->verb) {
    case SecurityCommand::Verb::Find: {
        QByteArray secret;
        const StoreResult result = searchFor(searchList(*command), &error, &where,
                                             [&](const Keychain& keychain, QString* why) {
                                                 return findIn(keychain, query, &secret, why);
                                             });
        if (result != StoreResult::Ok)
            return statusOf(result, error);
        if (command->printSecret)
            return writeOut(stdout, passwordOnlyText(secret)) ? 0 : 1;
        const bool written =
            writeOut(stdout, attributesText(where.name, command->account, command->service));
        if (command->printPasswordLine)
            writeOut(stderr, passwordLineText(secret));
        return written ? 0 : 1;
    }
    case SecurityCommand::Verb::Add: {
        const std::optional<QByteArray> secret =
            command->promptForSecret ? promptedSecret() : command->secret;
        if (!secret)
            return complain(QStringLiteral("passwords don't match"), 1);
        const Keychain keychain = command->keychainPath
                                      ? namedKeychain(*command->keychainPath)
                                      : Keychain{QStringLiteral("login.keychain"), std::nullopt};
        return statusOf(storeFor(keychain)->add(*command->account, *command->service, *secret,
                                                command->replace, &error),
                        error);
    }
    case SecurityCommand::Verb::Delete:
        return statusOf(searchFor(searchList(*command), &error, &where,
                                  [&](const Keychain& keychain, QString* why) {
                                      return storeFor(keychain)->remove(query, why);
                                  }),
                        error);
    }
    return 1;
}

int runInteractively(bool quiet) {
    const bool showPrompt = isatty(STDIN_FILENO);
    int status = 0;
    for (;;) {
        if (showPrompt)
            std::fputs("security> ", stderr);
        const std::optional<QByteArray> line = readCommandLine(stdin);
        if (!line)
            break;
        const QList<QByteArray> words = splitCommandLine(*line);
        std::fflush(stdout);
        status = runCommand(words);
        if (status != 0 && !quiet)
            std::fprintf(stderr, "%s: returned %d\n",
                         nameForMessage(words.first()).toUtf8().constData(), status);
    }
    return status;
}

int usage() {
    std::fprintf(stderr, "%s\n", securityUsage().toUtf8().constData());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool interactive = false;
    bool quiet = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        const QByteArray options(argv[first]);
        if (options == "--") {
            ++first;
            break;
        }
        for (qsizetype i = 1; i < options.size(); ++i) {
            if (options.at(i) == 'i')
                interactive = true;
            else if (options.at(i) == 'q')
                quiet = true;
            else
                return usage();
        }
    }

    QList<QByteArray> words;
    for (int i = first; i < argc; ++i)
        words.append(QByteArray(argv[i]));
    if (!words.isEmpty())
        return runCommand(words);
    if (interactive)
        return runInteractively(quiet);
    return usage();
}
