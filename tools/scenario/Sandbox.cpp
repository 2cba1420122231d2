#include "Sandbox.h"

#include "exec/KeychainCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <algorithm>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes, bool executable) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                            QFileDevice::ExeOther);
    return true;
}

} // namespace

Sandbox Sandbox::create(const QString& dir) {
    Sandbox box;
    box.dir = QDir(dir).absolutePath();
    const QString root = box.dir + QStringLiteral("/root");
    const QString home = box.dir + QStringLiteral("/home");
    const QString bin = box.dir + QStringLiteral("/bin");
    // The skeleton of a machine the product is installed on.
    QDir().mkpath(home);
    QDir().mkpath(bin);
    box.paths = Paths::make(root, home);
    QDir().mkpath(QFileInfo(box.paths.scheduleHelper).path());
    box.tools = Tools{QStringLiteral("/bin/bash"), QStringLiteral(ORBEL_OSASCRIPT_DOUBLE),
                      QStringLiteral(ORBEL_NC_TOOL), bin + QStringLiteral("/security")};
    box.loginKeychainFile = box.dir + QStringLiteral("/login.keychain");
    box.privilegedLog = root + QStringLiteral("/privileged-commands.log");

    QFile::remove(bin + QStringLiteral("/security"));
    QFile::link(QStringLiteral(ORBEL_SECURITY_TOOL), bin + QStringLiteral("/security"));
    QFile::remove(bin + QStringLiteral("/orbel-zevra-config"));
    QFile::link(QStringLiteral(ORBEL_CONFIG_TOOL), bin + QStringLiteral("/orbel-zevra-config"));

    // Child processes see this sandbox as their machine.
    qputenv("HOME", home.toUtf8());
    qputenv("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE", box.loginKeychainFile.toUtf8());
    qputenv("ORBEL_ZEVRA_PRIVILEGED_LOG", box.privilegedLog.toUtf8());
    qputenv("ORBEL_ZEVRA_ROOT", root.toUtf8());
    qputenv("ORBEL_ZEVRA_CONFIG_TOOL", QByteArray(ORBEL_CONFIG_TOOL));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    qputenv("PATH", bin.toUtf8() + ":" + qgetenv("PATH"));
    writeFile(home + QStringLiteral("/.bash_profile"),
              "export PATH=\"" + bin.toUtf8() + ":$PATH\"\n", false);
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
    const QDir box(dir);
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
            if (!writeFile(resolve(it.key()), it.value().toString().toUtf8(),
                           qstrcmp(key, "executables") == 0))
                return QStringLiteral("could not write ") + it.key();
        }
    }
    const QJsonObject keychain = scenario.value(QLatin1String("keychain")).toObject();
    for (const char* which : {"login", "system"}) {
        const QJsonArray items = keychain.value(QLatin1String(which)).toArray();
        for (const QJsonValue& value : items) {
            const QJsonObject item = value.toObject();
            QByteArray line = keychainStoreInput(item.value(QLatin1String("account")).toString(),
                                                 item.value(QLatin1String("service")).toString(),
                                                 item.value(QLatin1String("secret")).toString())
                                  .chopped(1);
            if (qstrcmp(which, "system") == 0)
                line += ' ' + securityInteractiveWord(paths.systemKeychain);
            QProcess store;
            store.start(QStringLiteral(ORBEL_SECURITY_TOOL), {QStringLiteral("-i")});
            store.write(line + '\n');
            store.closeWriteChannel();
            if (!store.waitForFinished(10000) || store.exitStatus() != QProcess::NormalExit ||
                store.exitCode() != 0)
                return QStringLiteral("could not store a %1 keychain item")
                    .arg(QLatin1String(which));
        }
    }
    return QString();
}
