#include "MachineChecks.h"
#include "sources/SourceListText.h"
#include "support/TempDirs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

QMap<QString, QByteArray> snapshotOf(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString entry = QDir(folder).relativeFilePath(path);
        if (info.isSymLink())
            files.insert(entry, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            files.insert(entry, "folder");
        else if (info.isFile())
            files.insert(entry, readAllBytes(path));
        else
            files.insert(entry, "special");
    }
    return files;
}

QStringList productEntriesLeft(const ProductMachine& machine) {
    const QString keychain = QDir(machine.root()).relativeFilePath(machine.paths.systemKeychain);
    const QStringList keychainFiles = {QFileInfo(keychain).path(), keychain,
                                       keychain + QStringLiteral(".lock")};
    QStringList left;
    for (const QString& entry : machine.entries()) {
        if (keychainFiles.contains(entry))
            continue;
        if (entry.contains(QLatin1String("ORBEL ZEVRA")) ||
            entry.contains(QLatin1String("orbel-zevra")) ||
            entry.contains(QLatin1String("orbelzevra")))
            left << entry;
    }
    return left;
}

QStringList productServicesLeft(const ProductMachine& machine) {
    QStringList left;
    for (const QString& service :
         {QStringLiteral("ORBEL ZEVRA Collector"), QStringLiteral("ORBEL ZEVRA Ingest")}) {
        const ToolRun any =
            machine.security({QStringLiteral("find-generic-password"), QStringLiteral("-s"),
                              service, QStringLiteral("-w"), machine.paths.systemKeychain});
        if (any.exitCode != 44)
            left << service;
    }
    return left;
}

OwnerMode ownerModeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {static_cast<long long>(st.st_uid), static_cast<int>(st.st_mode & 07777)};
}

HelperOptions firstSetup() {
    HelperOptions options;
    options.sourcesBase64 =
        sourceListBase64({{QStringLiteral("bimcloud_saas"), QStringLiteral("-"),
                           QStringLiteral("https://acme.bimcloud.com"), QStringLiteral("-")}});
    return options;
}

HelperOptions secondSetup() {
    HelperOptions options;
    options.hour = QStringLiteral("3");
    options.minute = QStringLiteral("45");
    options.interval = QStringLiteral("12");
    options.user = QStringLiteral("other user");
    options.password = QStringLiteral("new pass");
    options.clientCode = QStringLiteral("BETA");
    options.token = QStringLiteral("new token");
    options.sourcesBase64 =
        sourceListBase64({{QStringLiteral("bimcloud_basic"), QStringLiteral("B"),
                           QStringLiteral("http://basic.example.com"), QStringLiteral("28001")}});
    return options;
}

QStringList timeOnlyArguments() {
    return {QStringLiteral("--hour"),           QStringLiteral("6"),
            QStringLiteral("--minute"),         QStringLiteral("30"),
            QStringLiteral("--interval-hours"), QStringLiteral("4"),
            QStringLiteral("--time-only")};
}

QStringList temporariesLeft(const ProductMachine& machine) {
    QStringList left;
    for (const QString& entry : machine.entries())
        if (entry.contains(QLatin1String(".orbel-zevra-")) ||
            entry.endsWith(QLatin1String("setup-journal")))
            left << entry;
    return left;
}
