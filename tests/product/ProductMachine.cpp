#include "ProductMachine.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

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

// The scripts as the build writes them for this platform, its paths filled in.
QString helperTemplatePath() {
    return QStringLiteral(ORBEL_PRODUCT_DIR "/orbel-zevra-collector-full-schedule-apply.template");
}

QString uninstallScriptPath() {
    return QStringLiteral(ORBEL_PRODUCT_DIR "/orbel-zevra-collector-full-uninstall");
}

QByteArray withTestHooks(const QByteArray& script) {
    static const QByteArray off = "\nORBEL_ZEVRA_TEST_HOOKS=off\n";
    if (script.count(off) != 1)
        return QByteArray(); // a script the tests cannot switch: every run fails loudly
    QByteArray copy = script;
    return copy.replace(off, "\nORBEL_ZEVRA_TEST_HOOKS=on\n");
}

ProductMachine::ProductMachine(const QString& scheduler, const QString& bashCompat)
    : ProductMachine(MachineSetup{scheduler, bashCompat}) {}

ProductMachine::ProductMachine(MachineSetup setup)
    : setup_(std::move(setup)), root_(machine.path() + QLatin1Char('/') + setup_.rootFolder),
      paths(Paths::make(root_, machine.home())) {
    // The folder of the scripts' lock, present on every real machine.
    QDir().mkpath(paths.underRoot(QStringLiteral("/var/run")));
    helperScript_ =
        machine.write(QStringLiteral("scripts/orbel-zevra-collector-full-schedule-apply"),
                      withTestHooks(readAllBytes(helperTemplatePath())), true);
    uninstallScript_ = machine.write(QStringLiteral("scripts/orbel-zevra-collector-full-uninstall"),
                                     withTestHooks(readAllBytes(uninstallScriptPath())), true);
}

QProcessEnvironment ProductMachine::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_ROOT"), root_);
    env.insert(QStringLiteral("ORBEL_ZEVRA_SCHEDULER"), setup_.scheduler);
    env.insert(QStringLiteral("ORBEL_ZEVRA_CONFIG_TOOL"), QStringLiteral(ORBEL_CONFIG_TOOL));
    env.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"), QStringLiteral(ORBEL_SECURITY_TOOL));
    if (setup_.bashCompat.isEmpty())
        env.remove(QStringLiteral("BASH_COMPAT"));
    else
        env.insert(QStringLiteral("BASH_COMPAT"), setup_.bashCompat);
    return env;
}

ToolRun ProductMachine::runScript(const QString& script, const QStringList& arguments,
                                  const QProcessEnvironment& extra) const {
    QProcessEnvironment env = environment();
    env.insert(extra);
    return runTool(QStringLiteral("/bin/bash"), QStringList{script} + arguments, QByteArray(), env);
}

ToolRun ProductMachine::applySchedule(const QStringList& arguments) const {
    return runScript(helperScript_, arguments);
}

ToolRun ProductMachine::uninstall(const QStringList& arguments) const {
    return runScript(uninstallScript_, arguments);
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
    QDirIterator it(root_, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        list << QDir(root_).relativeFilePath(it.next());
    list.sort();
    return list;
}
