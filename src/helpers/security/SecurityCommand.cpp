#include "SecurityCommand.h"

namespace {

std::optional<SecurityCommand> failWith(QString* error, const QString& message) {
    *error = message;
    return std::nullopt;
}

bool takesValue(SecurityCommand::Verb verb, char letter) {
    return letter == 'a' || letter == 's' || (letter == 'w' && verb == SecurityCommand::Verb::Add);
}

bool isFlag(SecurityCommand::Verb verb, char letter) {
    return (letter == 'U' && verb == SecurityCommand::Verb::Add) ||
           ((letter == 'w' || letter == 'g') && verb == SecurityCommand::Verb::Find);
}

// Sets the value of -a, -s or add's -w, or marks the secret as asked for when
// -w has none; the usage message when the option cannot take it, else "".
QString setOptionValue(SecurityCommand& command, char letter,
                       const std::optional<QByteArray>& value) {
    const QString name = QStringLiteral("-") + QLatin1Char(letter);
    if (!value) {
        if (letter != 'w')
            return QStringLiteral("option %1 needs a value").arg(name);
        command.promptForSecret = true;
    } else if (letter == 'w') {
        command.secret = *value;
    } else {
        std::optional<QString>& target = letter == 'a' ? command.account : command.service;
        if (target)
            return QStringLiteral("option %1 given more than once").arg(name);
        target = QString::fromUtf8(*value);
    }
    return QString();
}

// Reads the option letters of words[i]; an option's value is the rest of the
// word or else the next word (i then moves on to it). The usage message on an
// error, else "".
QString readOptionWord(const QList<QByteArray>& words, qsizetype& i, SecurityCommand& command) {
    const QByteArray& word = words.at(i);
    for (qsizetype j = 1; j < word.size(); ++j) {
        const char letter = word.at(j);
        if (isFlag(command.verb, letter)) {
            if (letter == 'U')
                command.replace = true;
            else if (letter == 'g')
                command.printPasswordLine = true;
            else
                command.printSecret = true;
            continue;
        }
        if (!takesValue(command.verb, letter))
            return QStringLiteral("unknown option for this command");
        std::optional<QByteArray> value;
        if (j + 1 < word.size())
            value = word.mid(j + 1);
        else if (i + 1 < words.size())
            value = words.at(++i);
        return setOptionValue(command, letter, value); // the value took the rest of the word
    }
    return QString();
}

// Reads the options, leaving i at the first word after them; the usage
// message on an error, else "".
QString readOptions(const QList<QByteArray>& words, qsizetype& i, SecurityCommand& command) {
    for (; i < words.size(); ++i) {
        const QByteArray& word = words.at(i);
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word.at(0) != '-')
            break;
        if (QString why = readOptionWord(words, i, command); !why.isEmpty())
            return why;
    }
    return QString();
}

// The keychain, the only word allowed after the options; the usage message
// when there is more or it is neither an absolute path nor the login
// keychain's name, else "".
QString readKeychain(const QList<QByteArray>& words, qsizetype i, SecurityCommand& command) {
    for (; i < words.size(); ++i) {
        const QString word = QString::fromUtf8(words.at(i));
        if (command.keychainPath)
            return QStringLiteral("more than one keychain given");
        if (!word.startsWith(QLatin1Char('/')) && !isLoginKeychainName(word))
            return QStringLiteral("a keychain must be given as an absolute path");
        command.keychainPath = word;
    }
    return QString();
}

// The usage message when the command lacks an option its verb needs, else "".
QString missingOption(const SecurityCommand& command) {
    switch (command.verb) {
    case SecurityCommand::Verb::Add:
        if (!command.account || !command.service)
            return QStringLiteral("add-generic-password needs -a and -s");
        if (!command.secret && !command.promptForSecret)
            return QStringLiteral("add-generic-password needs -w");
        break;
    case SecurityCommand::Verb::Find:
    case SecurityCommand::Verb::Delete:
        if (!command.account && !command.service)
            return QStringLiteral("give -a, -s or both");
        break;
    }
    return QString();
}

} // namespace

bool isLoginKeychainName(const QString& word) {
    return word == QLatin1String("login.keychain") || word == QLatin1String("login.keychain-db");
}

QString securityUsage() {
    return QStringLiteral(
        "usage: security find-generic-password [-a ACCOUNT] [-s SERVICE] [-g] [-w] [KEYCHAIN]\n"
        "       security add-generic-password [-U] -a ACCOUNT -s SERVICE -w SECRET [KEYCHAIN]\n"
        "       security add-generic-password [-U] -a ACCOUNT -s SERVICE -w"
        "   (asks for the secret)\n"
        "       security delete-generic-password [-a ACCOUNT] [-s SERVICE] [KEYCHAIN]\n"
        "       security [-i] [-q]   (reads commands from standard input, one per line)");
}

std::optional<SecurityCommand::Verb> securityVerb(const QByteArray& name) {
    if (name == "find-generic-password")
        return SecurityCommand::Verb::Find;
    if (name == "add-generic-password")
        return SecurityCommand::Verb::Add;
    if (name == "delete-generic-password")
        return SecurityCommand::Verb::Delete;
    return std::nullopt;
}

std::optional<SecurityCommand> parseSecurityCommand(const QList<QByteArray>& words,
                                                    QString* error) {
    if (words.isEmpty())
        return failWith(error, QStringLiteral("missing command"));
    const std::optional<SecurityCommand::Verb> verb = securityVerb(words.first());
    if (!verb)
        return failWith(error, QStringLiteral("unknown command"));
    SecurityCommand command;
    command.verb = *verb;

    qsizetype i = 1;
    QString why = readOptions(words, i, command);
    if (why.isEmpty())
        why = readKeychain(words, i, command);
    if (why.isEmpty())
        why = missingOption(command);
    if (!why.isEmpty())
        return failWith(error, why);
    return command;
}
