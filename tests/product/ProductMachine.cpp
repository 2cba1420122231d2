#include "ProductMachine.h"

#include <QDir>
#include <QDirIterator>

QStringList HelperOptions::arguments() const {
    return {QStringLiteral("--hour"),
            hour,
            QStringLiteral("--minute"),
            minute,
            QStringLiteral("--interval-hours"),
            interval,
            QStringLiteral("--bimcloud-user"),
            user,
            QStringLiteral("--bimcloud-pass"),
            password,
            QStringLiteral("--client-code"),
            clientCode,
            QStringLiteral("--sources-b64"),
            sourcesBase64,
            QStringLiteral("--collector-token"),
            token,
            QStringLiteral("--ingest-endpoint"),
            endpoint};
}

QString helperTemplatePath() {
    return QStringLiteral(ORBEL_SOURCE_DIR
                          "/product/orbel-zevra-collector-full-schedule-apply.template");
}

QString uninstallScriptPath() {
    return QStringLiteral(ORBEL_SOURCE_DIR "/product/orbel-zevra-collector-full-uninstall");
}

ProductMachine::ProductMachine(QString scheduler) : scheduler_(std::move(scheduler)) {}

QProcessEnvironment ProductMachine::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_ROOT"), machine.root());
    env.insert(QStringLiteral("ORBEL_ZEVRA_SCHEDULER"), scheduler_);
    env.insert(QStringLiteral("ORBEL_ZEVRA_CONFIG_TOOL"), QStringLiteral(ORBEL_CONFIG_TOOL));
    env.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"), QStringLiteral(ORBEL_SECURITY_TOOL));
    return env;
}

ToolRun ProductMachine::runScript(const QString& script, const QStringList& arguments) const {
    return runTool(QStringLiteral("/bin/bash"), QStringList{script} + arguments, QByteArray(),
                   environment());
}

ToolRun ProductMachine::applySchedule(const QStringList& arguments) const {
    return runScript(helperTemplatePath(), arguments);
}

ToolRun ProductMachine::uninstall(const QStringList& arguments) const {
    return runScript(uninstallScriptPath(), arguments);
}

ToolRun ProductMachine::security(const QStringList& arguments, const QByteArray& input) const {
    return runTool(QStringLiteral(ORBEL_SECURITY_TOOL), arguments, input);
}

std::optional<QByteArray> ProductMachine::systemSecret(const QString& account,
                                                       const QString& service) const {
    const ToolRun run =
        security({QStringLiteral("find-generic-password"), QStringLiteral("-a"), account,
                  QStringLiteral("-s"), service, QStringLiteral("-w"), paths.systemKeychain});
    if (run.exitCode != 0 || !run.out.endsWith('\n'))
        return std::nullopt;
    return run.out.chopped(1);
}

QStringList ProductMachine::entries() const {
    QStringList list;
    QDirIterator it(machine.root(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        list << QDir(machine.root()).relativeFilePath(it.next());
    list.sort();
    return list;
}
