#include "SecurityCommand.h"

namespace {

std::optional<SecurityCommand> failWith(QString* error, const QString& message) {
    *error = message;
    return std::nullopt;
}

} // namespace

QString securityUsage() {
    return QStringLiteral(
        "usage: security find-generic-password [-a ACCOUNT] [-s SERVICE] -w [KEYCHAIN]\n"
        "       security add-generic-password [-U] -a ACCOUNT -s SERVICE -w [KEYCHAIN]"
        "   (the secret is read from standard input)\n"
        "       security delete-generic-password [-a ACCOUNT] [-s SERVICE] [KEYCHAIN]");
}

std::optional<SecurityCommand> parseSecurityCommand(const QList<QString>& arguments,
                                                    QString* error) {
    if (arguments.isEmpty())
        return failWith(error, QStringLiteral("missing command"));
    SecurityCommand command;
    const QString& verb = arguments.first();
    if (verb == QLatin1String("find-generic-password"))
        command.verb = SecurityCommand::Verb::Find;
    else if (verb == QLatin1String("add-generic-password"))
        command.verb = SecurityCommand::Verb::Add;
    else if (verb == QLatin1String("delete-generic-password"))
        command.verb = SecurityCommand::Verb::Delete;
    else
        return failWith(error, QStringLiteral("unknown command"));

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (word == QLatin1String("-a") || word == QLatin1String("-s")) {
            std::optional<QString>& target =
                word == QLatin1String("-a") ? command.account : command.service;
            if (target)
                return failWith(error, QStringLiteral("option %1 given more than once").arg(word));
            if (i + 1 >= arguments.size())
                return failWith(error, QStringLiteral("option %1 needs a value").arg(word));
            target = arguments.at(++i);
        } else if (word == QLatin1String("-w") && command.verb != SecurityCommand::Verb::Delete) {
            command.secretOnly = true;
        } else if (word == QLatin1String("-U") && command.verb == SecurityCommand::Verb::Add) {
            command.replace = true;
        } else if (word.startsWith(QLatin1Char('-'))) {
            return failWith(error, QStringLiteral("unknown option for this command"));
        } else if (command.keychainPath) {
            return failWith(error, QStringLiteral("more than one keychain given"));
        } else if (!word.startsWith(QLatin1Char('/'))) {
            return failWith(error, QStringLiteral("a keychain must be given as an absolute path"));
        } else {
            command.keychainPath = word;
        }
    }

    switch (command.verb) {
    case SecurityCommand::Verb::Add:
        if (!command.account || !command.service)
            return failWith(error, QStringLiteral("add-generic-password needs -a and -s"));
        if (!command.secretOnly)
            return failWith(error, QStringLiteral("add-generic-password needs -w (the secret "
                                                  "is read from standard input)"));
        break;
    case SecurityCommand::Verb::Find:
        if (!command.secretOnly)
            return failWith(error, QStringLiteral("find-generic-password needs -w"));
        [[fallthrough]];
    case SecurityCommand::Verb::Delete:
        if (!command.account && !command.service)
            return failWith(error, QStringLiteral("give -a, -s or both"));
        break;
    }
    return command;
}
