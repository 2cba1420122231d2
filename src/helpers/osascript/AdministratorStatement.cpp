/*
 * Parses the one AppleScript statement the runner accepts, byte by byte: it checks the fixed head,
 * decodes the string literal's escapes up to the first unescaped quote, and then requires the
 * fixed tail. commandTextOfArguments checks the argument shape before parsing, and argumentsOfMain
 * builds that argument list from main(). Each failure returns nothing and sets a message through
 * the optional error pointer.
 */
#include "AdministratorStatement.h"

namespace {

const QByteArray kHead = QByteArrayLiteral("do shell script \"");
const QByteArray kTail = QByteArrayLiteral(" with administrator privileges");

// With a null error pointer, the message is dropped and only the empty result reports the failure.
std::optional<QByteArray> failWith(QString* error, const QString& message) {
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> commandTextOfStatement(const QByteArray& statement, QString* error) {
    if (!statement.startsWith(kHead))
        return failWith(error, QStringLiteral("the statement must begin with "
                                              "'do shell script \"'"));
    QByteArray text;
    qsizetype i = kHead.size();
    // Scanning starts just after the opening quote, and the first quote without a backslash before
    // it ends the literal.
    for (;; ++i) {
        if (i >= statement.size())
            return failWith(error, QStringLiteral("the string literal is not closed"));
        const char c = statement.at(i);
        if (c == '"')
            break;
        if (c != '\\') {
            text.append(c);
            continue;
        }
        // A backslash that is the last byte has nothing to escape, so it counts as an unclosed
        // literal.
        if (++i >= statement.size())
            return failWith(error, QStringLiteral("the string literal is not closed"));
        switch (statement.at(i)) {
        case '\\':
            text.append('\\');
            break;
        case '"':
            text.append('"');
            break;
        case 'n':
            text.append('\n');
            break;
        case 't':
            text.append('\t');
            break;
        case 'r':
            text.append('\r');
            break;
        default:
            return failWith(error, QStringLiteral("unknown escape sequence in the string literal "
                                                  "(only \\\\ \\\" \\n \\t \\r exist)"));
        }
    }
    // The rest must equal the tail byte for byte, so an extra space or a trailing line feed fails.
    // For example, `do shell script "echo \"hi\"" with administrator privileges` yields `echo
    // "hi"`.
    if (statement.mid(i + 1) != kTail)
        return failWith(error, QStringLiteral("the string literal must be followed by exactly "
                                              "' with administrator privileges'"));
    return text;
}

std::optional<QByteArray> commandTextOfArguments(const QList<QByteArray>& arguments,
                                                 QString* error) {
    // The argument list must be exactly two items: "-e" followed by the statement.
    if (arguments.size() != 2 || arguments.at(0) != "-e")
        return failWith(error, QStringLiteral("usage: osascript -e 'do shell script \"COMMAND\" "
                                              "with administrator privileges'"));
    return commandTextOfStatement(arguments.at(1), error);
}

QList<QByteArray> argumentsOfMain(int argc, char** argv) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}
