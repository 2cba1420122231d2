#include "support/StandInMachine.h"

#include "exec/KeychainCommands.h"

#include <QDir>
#include <QFile>
#include <QProcess>

void StandInMachineFixture::SetUp() {
    ControllerFixture::SetUp();
    QDir().mkpath(binDir());
    QFile::link(QStringLiteral(ORBEL_SECURITY_TOOL), binDir() + "/security");
    machine.write("home/.bash_profile", "export PATH=\"" + binDir().toUtf8() + ":$PATH\"\n");
    const QList<QPair<QByteArray, QByteArray>> env = {
        {"HOME", machine.home().toUtf8()},
        {"ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE", loginKeychain().toUtf8()},
        {"ORBEL_ZEVRA_PRIVILEGED_LOG", privilegedLog().toUtf8()},
    };
    for (const auto& [name, value] : env) {
        savedNames_ << name;
        savedValues_ << qgetenv(name.constData());
        qputenv(name.constData(), value);
    }
    setup().tools.osascript = QStringLiteral(ORBEL_OSASCRIPT_DOUBLE);
    setup().tools.security = binDir() + "/security";
}

void StandInMachineFixture::TearDown() {
    ControllerFixture::TearDown();
    for (int i = 0; i < savedNames_.size(); ++i)
        qputenv(savedNames_[i].constData(), savedValues_[i]);
}

void StandInMachineFixture::storeItem(const QString& service, const QString& account,
                                      const QString& secret, bool systemKeychain) {
    QByteArray line = keychainStoreInput(account, service, secret).chopped(1);
    if (systemKeychain)
        line += ' ' + securityInteractiveWord(machine.paths().systemKeychain);
    QProcess store;
    store.start(QStringLiteral(ORBEL_SECURITY_TOOL), {QStringLiteral("-i")});
    store.write(line + '\n');
    store.closeWriteChannel();
    ASSERT_TRUE(store.waitForFinished());
    ASSERT_EQ(store.exitCode(), 0) << store.readAllStandardError().constData();
}

void StandInMachineFixture::replaceSecurityTool(const QByteArray& script) {
    QFile::remove(binDir() + "/security");
    machine.write(binDir() + "/security", script, true);
}
