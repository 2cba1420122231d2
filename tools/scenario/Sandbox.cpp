#include "Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

Sandbox Sandbox::create(const QString& dir) {
    Sandbox box{StandInMachine({.dir = dir}), {}, {}};
    const StandInMachine& machine = box.machine;
    // The skeleton of a machine the product is installed on.
    machine.installStandIns();
    box.paths = machine.paths();
    QDir().mkpath(QFileInfo(box.paths.scheduleHelper).path());
    box.tools = machine.tools();
    const QString configTool = machine.binDir() + QStringLiteral("/orbel-zevra-config");
    QFile::remove(configTool);
    QFile::link(machine.standIns().config, configTool);

    // Child processes see this sandbox as their machine.
    for (const auto& [name, value] : machine.environment())
        qputenv(name.constData(), value);
    qputenv("ORBEL_ZEVRA_ROOT", machine.root().toUtf8());
    qputenv("ORBEL_ZEVRA_CONFIG_TOOL", machine.standIns().config.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qputenv("PATH", machine.binDir().toUtf8() + ":" + qgetenv("PATH"));
    return box;
}

QList<QPair<QString, QString>> Sandbox::fixedPaths() const {
    QList<QPair<QString, QString>> fixed = {
        {QStringLiteral("/Library/Application Support/ORBEL ZEVRA Collector"),
         paths.machineConfigDir},
        {QStringLiteral("/Library/Keychains/System.keychain"), paths.systemKeychain},
        {QStringLiteral("/Applications/ORBEL ZEVRA.app/Contents/Resources/Collector/"
                        "ORBEL-ZEVRA-Collector-FULL/ORBEL-ZEVRA-Collector-FULL"),
         paths.collectorBin},
        {QStringLiteral("/Applications/ORBEL ZEVRA.app/Contents/Resources/"
                        "orbel-zevra-collector-full-schedule-apply.template"),
         paths.helperTemplate},
        {QStringLiteral("/usr/local/bin/orbel-zevra-collector-full-schedule-apply"),
         paths.scheduleHelper},
        {QStringLiteral("/usr/local/bin/orbel-zevra-collector-full-uninstall"),
         paths.uninstallScript},
        // The scheduled launcher and the run record, which Linux keeps elsewhere.
        {QStringLiteral("/Library/Application Support/ORBEL ZEVRA Collector/"
                        "run-scheduled-collector"),
         paths.scheduledLauncher},
        {QStringLiteral("/Library/Application Support/ORBEL ZEVRA Collector/last-run.json"),
         paths.lastRunRecord},
        {QStringLiteral("~/Library/Logs/ORBEL ZEVRA"), paths.setupLogDir},
        {QStringLiteral("~/Library/Application Support/ORBEL ZEVRA Collector"),
         paths.userConfigDir},
    };
    std::sort(fixed.begin(), fixed.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return fixed;
}

QJsonObject Sandbox::fixedPathMap() const {
    QJsonObject map;
    const QDir box(machine.path());
    for (const auto& [parts, here] : fixedPaths())
        map.insert(parts, box.relativeFilePath(here));
    return map;
}

QString Sandbox::resolve(const QString& scenarioPath) const {
    for (const auto& [parts, here] : fixedPaths()) {
        if (scenarioPath == parts)
            return here;
        if (scenarioPath.startsWith(parts + QLatin1Char('/')))
            return joinPath(here, scenarioPath.mid(parts.size()));
    }
    if (scenarioPath.startsWith(QLatin1String("~/")))
        return joinPath(paths.home, scenarioPath.mid(2));
    return paths.underRoot(scenarioPath);
}

QString Sandbox::populate(const QJsonObject& scenario) const {
    for (const char* key : {"files", "executables"}) {
        const QJsonObject files = scenario.value(QLatin1String(key)).toObject();
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!it.key().startsWith(QLatin1Char('/')) && !it.key().startsWith(QLatin1String("~/")))
                return QStringLiteral("file path must be absolute or start with ~/: ") + it.key();
            if (machine
                    .write(resolve(it.key()), it.value().toString().toUtf8(),
                           qstrcmp(key, "executables") == 0)
                    .isEmpty())
                return QStringLiteral("could not write ") + it.key();
        }
    }
    const QJsonObject keychain = scenario.value(QLatin1String("keychain")).toObject();
    for (const auto& [name, which] :
         {std::pair{"login", Keychain::Login}, std::pair{"system", Keychain::System}}) {
        for (const QJsonValue value : keychain.value(QLatin1String(name)).toArray()) {
            const QJsonObject item = value.toObject();
            QString error =
                machine.storeItem(item.value(QLatin1String("service")).toString(),
                                  item.value(QLatin1String("account")).toString(),
                                  item.value(QLatin1String("secret")).toString(), which);
            if (!error.isEmpty())
                return error;
        }
    }
    return QString();
}
