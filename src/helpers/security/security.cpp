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
// keychain at that path. A System keychain that only root may read is read for
// an administrator through pkexec and the product's keychain reader
// (SystemKeychainReader.h); refused authorisation means "not found".
// Without one the login keychain is meant: the desktop's Secret Service, or,
// in a build with the tests only, a file keychain at the path that
// ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE names (LoginKeychain.h).
//
// add-generic-password takes the secret from the word after -w. With -w as
// its last word it asks twice, "password data for new item: " and "retype
// password for new item: " (SecretPrompt.h); answers that differ store
// nothing and fail.
//
// Exit status: 0 done; 44 no such item (find, delete); 45 the item exists
// (add without -U); 2 usage error; 1 unknown command, or the keychain could
// not be read or written. No secret is ever printed, except by a successful
// find with -w.
#include "CommandLine.h"
#include "FileKeychain.h"
#include "LoginKeychain.h"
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

std::unique_ptr<KeychainStore> storeFor(const SecurityCommand& command) {
    if (command.keychainPath)
        return std::make_unique<FileKeychain>(*command.keychainPath);
    return loginKeychain();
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

    const std::unique_ptr<KeychainStore> store = storeFor(*command);
    const ItemQuery query{command->account, command->service};
    switch (command->verb) {
    case SecurityCommand::Verb::Find: {
        QByteArray secret;
        const StoreResult result =
            command->keychainPath &&
                    SystemKeychainReader::needsAdministrator(*command->keychainPath)
                ? SystemKeychainReader::find(*command->keychainPath, query, &secret)
                : store->find(query, &secret, &error);
        if (result == StoreResult::Ok) {
            secret.append('\n');
            std::fwrite(secret.constData(), 1, static_cast<size_t>(secret.size()), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        return statusOf(result, error);
    }
    case SecurityCommand::Verb::Add: {
        const std::optional<QByteArray> secret =
            command->promptForSecret ? promptedSecret() : command->secret;
        if (!secret)
            return complain(QStringLiteral("passwords don't match"), 1);
        return statusOf(
            store->add(*command->account, *command->service, *secret, command->replace, &error),
            error);
    }
    case SecurityCommand::Verb::Delete:
        return statusOf(store->remove(query, &error), error);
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
