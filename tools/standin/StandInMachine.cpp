#include "standin/StandInMachine.h"

#include "exec/KeychainCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

StandInTools StandInTools::ofThisBuild() {
    return StandInTools{QStringLiteral(ORBEL_SECURITY_TOOL), QStringLiteral(ORBEL_OSASCRIPT_DOUBLE),
                        QStringLiteral(ORBEL_NC_TOOL), QStringLiteral(ORBEL_CONFIG_TOOL),
                        QStringLiteral(ORBEL_ADMIN_CHECK_TOOL)};
}

StandInMachine::StandInMachine(Options options) : tools_(std::move(options.tools)) {
    if (options.dir.isEmpty()) {
        temporary_ = std::make_shared<QTemporaryDir>();
        options.dir = temporary_->path();
    }
    dir_ = QDir(options.dir).absolutePath();
    root_ = dir_ + QLatin1Char('/') + options.rootFolder;
    QDir().mkpath(root_);
    QDir().mkpath(home());
}

QString StandInMachine::home() const {
    return dir_ + QStringLiteral("/home");
}

QString StandInMachine::binDir() const {
    return dir_ + QStringLiteral("/bin");
}

Paths StandInMachine::paths() const {
    return Paths::make(root_, home());
}

QString StandInMachine::write(const QString& path, const QByteArray& bytes, bool executable) const {
    QString full = path.startsWith(dir_) ? path : dir_ + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                            QFileDevice::ExeOther);
    return full;
}

QString StandInMachine::writeTestCopy(const QString& script, const QString& path) const {
    QFile installed(script);
    return write(path,
                 installed.open(QIODevice::ReadOnly) ? withTestHooks(installed.readAll())
                                                     : QByteArray(),
                 true);
}

void StandInMachine::installStandIns() const {
    QDir().mkpath(binDir());
    QFile::remove(binDir() + QStringLiteral("/security"));
    QFile::link(tools_.security, binDir() + QStringLiteral("/security"));
    write(QStringLiteral("home/.bash_profile"),
          "export PATH=\"" + binDir().toUtf8() + ":$PATH\"\n");
}

void StandInMachine::replaceSecurityTool(const QByteArray& script) const {
    QFile::remove(binDir() + QStringLiteral("/security"));
    write(binDir() + QStringLiteral("/security"), script, true);
}

Tools StandInMachine::tools() const {
    return Tools{QStringLiteral("/bin/bash"), tools_.osascriptDouble, tools_.probe,
                 binDir() + QStringLiteral("/security"), administratorCheck(true)};
}

QStringList StandInMachine::administratorCheck(bool can) {
    // The exit statuses the administrator check answers with on every OS.
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            can ? QStringLiteral("exit 0") : QStringLiteral("exit 1")};
}

QString StandInMachine::loginKeychain() const {
    return dir_ + QStringLiteral("/login.keychain");
}

QString StandInMachine::privilegedLog() const {
    return root_ + QStringLiteral("/privileged-commands.log");
}

QList<std::pair<QByteArray, QByteArray>> StandInMachine::environment() const {
    return {
        {"HOME", home().toUtf8()},
        {"ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE", loginKeychain().toUtf8()},
        {"ORBEL_ZEVRA_SYSTEM_KEYCHAIN_FILE", paths().systemKeychain.toUtf8()},
        {"ORBEL_ZEVRA_PRIVILEGED_LOG", privilegedLog().toUtf8()},
    };
}

QString StandInMachine::storeItem(const QString& service, const QString& account,
                                  const QString& secret, Keychain keychain) const {
    QByteArray line = keychainStoreInput(account, service, secret).chopped(1);
    if (keychain == Keychain::System)
        line += ' ' + securityInteractiveWord(paths().systemKeychain);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment())
        env.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    QProcess store;
    store.setProcessEnvironment(env);
    store.start(tools_.security, {QStringLiteral("-i")});
    store.write(line + '\n');
    store.closeWriteChannel();
    const QString which =
        keychain == Keychain::System ? QStringLiteral("System") : QStringLiteral("login");
    if (!store.waitForFinished(10000) || store.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("the keychain stand-in did not end storing a %1 keychain item")
            .arg(which);
    if (store.exitCode() != 0)
        return QStringLiteral("could not store a %1 keychain item: %2")
            .arg(which, QString::fromUtf8(store.readAllStandardError()));
    return QString();
}

QByteArray withTestHooks(const QByteArray& script) {
    static const QByteArray off = "\nORBEL_ZEVRA_TEST_HOOKS=off\n";
    if (script.count(off) != 1)
        return QByteArray();
    QByteArray copy = script;
    return copy.replace(off, "\nORBEL_ZEVRA_TEST_HOOKS=on\n");
}
