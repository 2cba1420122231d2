#include "config/tool/ToolOptions.h"

#include <QCommandLineParser>
#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString usage =
    QStringLiteral("usage: orbel-zevra-config write --client-code C --username U --sources-b64 B "
                   "--config PATH --env PATH");

// The options of "write", each taking a value, in the order their absence is
// reported.
const QList<QCommandLineOption>& writeOptions() {
    static const QList<QCommandLineOption> options = [] {
        QList<QCommandLineOption> list;
        for (const char* name : {"client-code", "config", "env", "sources-b64", "username"})
            list.append(
                QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("VALUE")));
        return list;
    }();
    return options;
}

QString written(const QCommandLineOption& option) {
    return QStringLiteral("--") + option.names().constFirst();
}

// Why the words after "write" are not "--name value" pairs of known options,
// each given once; "" when they are. QCommandLineParser would also take
// "--name=value", "-name", repeated options and stray words, and words its
// errors its own way, so the pairs are checked here, in order, before it parses them.
QString pairsProblem(const QStringList& arguments) {
    QStringList seen;
    for (qsizetype i = 1; i < arguments.size(); i += 2) {
        const QString& name = arguments.at(i);
        const bool known = std::any_of(
            writeOptions().cbegin(), writeOptions().cend(),
            [&name](const QCommandLineOption& option) { return written(option) == name; });
        if (!known) {
            // Name only what looks like an option name; any other word may be a value.
            static const QRegularExpression optionName(QStringLiteral("^--[a-z0-9-]{1,40}$"));
            return (optionName.match(name).hasMatch()
                        ? QStringLiteral("unknown option %1; ").arg(name)
                        : QStringLiteral("argument %1 is not an option name; ").arg(i + 1)) +
                   usage;
        }
        if (seen.contains(name))
            return QStringLiteral("option %1 given more than once").arg(name);
        if (i + 1 >= arguments.size())
            return QStringLiteral("option %1 needs a value").arg(name);
        seen.append(name);
    }
    for (const QCommandLineOption& option : writeOptions()) {
        if (!seen.contains(written(option)))
            return QStringLiteral("missing option %1; ").arg(written(option)) + usage;
    }
    return QString();
}

} // namespace

std::optional<ToolOptions> parseToolOptions(const QStringList& arguments, QString* error) {
    if (arguments.isEmpty()) {
        *error = QStringLiteral("missing command; ") + usage;
        return std::nullopt;
    }
    if (arguments.first() != QLatin1String("write")) {
        *error = QStringLiteral("unknown command (it is \"write\" or \"schedule-text\"); ") + usage;
        return std::nullopt;
    }
    if (const QString problem = pairsProblem(arguments); !problem.isEmpty()) {
        *error = problem;
        return std::nullopt;
    }

    QCommandLineParser parser;
    parser.addOptions(writeOptions());
    if (!parser.parse(QStringList{QString()} + arguments)) {
        *error = parser.errorText() + QStringLiteral("; ") + usage;
        return std::nullopt;
    }
    ToolOptions options;
    options.clientCode = parser.value(QStringLiteral("client-code"));
    options.username = parser.value(QStringLiteral("username"));
    options.sourcesBase64 = parser.value(QStringLiteral("sources-b64"));
    options.configPath = parser.value(QStringLiteral("config"));
    options.envPath = parser.value(QStringLiteral("env"));
    return options;
}
