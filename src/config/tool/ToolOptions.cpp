#include "config/tool/ToolOptions.h"

#include <QMap>
#include <QRegularExpression>

std::optional<ToolOptions> parseToolOptions(const QStringList& arguments, QString* error) {
    const QString usage = QStringLiteral(
        "usage: orbel-zevra-config write --client-code C --username U --sources-b64 B "
        "--config PATH --env PATH");
    if (arguments.isEmpty()) {
        *error = QStringLiteral("missing command; ") + usage;
        return std::nullopt;
    }
    if (arguments.first() != QLatin1String("write")) {
        *error = QStringLiteral("unknown command (only \"write\" exists); ") + usage;
        return std::nullopt;
    }

    ToolOptions options;
    const QMap<QString, QString*> targets = {
        {QStringLiteral("--client-code"), &options.clientCode},
        {QStringLiteral("--username"), &options.username},
        {QStringLiteral("--sources-b64"), &options.sourcesBase64},
        {QStringLiteral("--config"), &options.configPath},
        {QStringLiteral("--env"), &options.envPath},
    };
    QStringList seen;
    for (qsizetype i = 1; i < arguments.size(); i += 2) {
        const QString& name = arguments.at(i);
        QString* target = targets.value(name);
        if (!target) {
            // Name only what looks like an option name; any other word may be a value.
            static const QRegularExpression optionName(QStringLiteral("^--[a-z0-9-]{1,40}$"));
            *error = (optionName.match(name).hasMatch()
                          ? QStringLiteral("unknown option %1; ").arg(name)
                          : QStringLiteral("argument %1 is not an option name; ").arg(i + 1)) +
                     usage;
            return std::nullopt;
        }
        if (seen.contains(name)) {
            *error = QStringLiteral("option %1 given more than once").arg(name);
            return std::nullopt;
        }
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("option %1 needs a value").arg(name);
            return std::nullopt;
        }
        seen.append(name);
        *target = arguments.at(i + 1);
    }
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        if (!seen.contains(it.key())) {
            *error = QStringLiteral("missing option %1; ").arg(it.key()) + usage;
            return std::nullopt;
        }
    }
    return options;
}
