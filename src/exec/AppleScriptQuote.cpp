#include "exec/AppleScriptQuote.h"

#include "platform/ShellQuote.h"

QString appleScriptQuote(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString administratorStatement(const QString& commandText) {
    return QStringLiteral("do shell script ") + appleScriptQuote(commandText) +
           QStringLiteral(" with administrator privileges");
}

QString loggableCommand(const QString& command) {
    const qsizetype cut = command.indexOf(QLatin1String(" --bimcloud-pass"));
    return cut < 0 ? command : command.left(cut);
}

QString scheduleApplyScript(const QString& helperPath, const QString& templatePath,
                            const QString& helperArguments) {
    return QStringLiteral("HELPER=") + shellQuote(helperPath) + QLatin1Char('\n') +
           QStringLiteral("TEMPLATE=") + shellQuote(templatePath) + QLatin1Char('\n') +
           QStringLiteral(
               "if [ ! -x \"${HELPER}\" ] || ! /bin/bash -n \"${HELPER}\" >/dev/null 2>&1; then\n"
               "  if [ -f \"${TEMPLATE}\" ]; then\n"
               "    /bin/cp \"${TEMPLATE}\" \"${HELPER}\"\n"
               "    /bin/chmod 0755 \"${HELPER}\"\n"
               "  fi\n"
               "fi\n"
               "/bin/bash -n \"${HELPER}\" >/dev/null 2>&1 || { echo \"ERROR: schedule helper "
               "invalid; reinstall ORBEL ZEVRA Collector.\" >&2; exit 2; }\n"
               "\"${HELPER}\" ") +
           helperArguments;
}
