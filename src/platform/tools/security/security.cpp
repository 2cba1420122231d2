// The keychain tool of the product on Linux, speaking the command lines of the
// macOS `security` tool that the product uses (see SecurityCommand.h).
//
// Keychains: a KEYCHAIN path argument (the System keychain,
// /Library/Keychains/System.keychain) names a file keychain at that path.
// Without one the login keychain is meant: the desktop's Secret Service, or,
// when ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE is set (tests only), a file keychain
// at that path.
//
// add-generic-password reads the secret from standard input: all of it, less
// exactly one final line feed when there is one, so "secret\n" and "secret"
// store the same, and a secret may itself hold line feeds.
//
// Exit status: 0 done; 44 no such item (find, delete); 45 the item exists
// (add without -U); 2 usage error; 1 the keychain could not be read or written.
// No secret is ever printed, except by a successful find with -w.
#include "FileKeychain.h"
#include "SecretServiceKeychain.h"
#include "SecurityCommand.h"

#include <cstdio>
#include <memory>

namespace {

constexpr int kNotFound = 44;
constexpr int kAlreadyExists = 45;

int complain(const QString& message, int status) {
    std::fprintf(stderr, "security: %s\n", message.toUtf8().constData());
    return status;
}

QByteArray readStandardInput() {
    QByteArray bytes;
    char buffer[4096];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        bytes.append(buffer, static_cast<qsizetype>(count));
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return bytes;
}

std::unique_ptr<KeychainStore> storeFor(const SecurityCommand& command) {
    if (command.keychainPath)
        return std::make_unique<FileKeychain>(*command.keychainPath);
    const QString loginFile = qEnvironmentVariable("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE");
    if (!loginFile.isEmpty())
        return std::make_unique<FileKeychain>(loginFile);
    return std::make_unique<SecretServiceKeychain>();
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

} // namespace

int main(int argc, char** argv) {
    QList<QString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    QString error;
    const std::optional<SecurityCommand> command = parseSecurityCommand(arguments, &error);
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
        const StoreResult result = store->find(query, &secret, &error);
        if (result == StoreResult::Ok) {
            secret.append('\n');
            std::fwrite(secret.constData(), 1, static_cast<size_t>(secret.size()), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        return statusOf(result, error);
    }
    case SecurityCommand::Verb::Add:
        return statusOf(store->add(*command->account, *command->service, readStandardInput(),
                                   command->replace, &error),
                        error);
    case SecurityCommand::Verb::Delete:
        return statusOf(store->remove(query, &error), error);
    }
    return 1;
}
