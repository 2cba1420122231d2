#include "ProductMachine.h"

#include "exec/SecurityPasswordLine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

QString newSecretFolder() {
    static const QTemporaryDir base;
    QByteArray folder = (base.path() + QStringLiteral("/handoff-XXXXXX")).toLocal8Bit();
    if (::mkdtemp(folder.data()) == nullptr)
        return QString();
    return QString::fromLocal8Bit(folder);
}

QString writeSecretFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString path = folder + QLatin1Char('/') + name;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString();
    const bool written =
        ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written ? path : QString();
}

namespace {

// The full command line with each secret given by OPTION VALUE.
QStringList fullArguments(const HelperOptions& o, const QString& passwordOption,
                          const QString& password, const QString& tokenOption,
                          const QString& token) {
    return {QStringLiteral("--hour"),
            o.hour,
            QStringLiteral("--minute"),
            o.minute,
            QStringLiteral("--interval-hours"),
            o.interval,
            QStringLiteral("--bimcloud-user"),
            o.user,
            passwordOption,
            password,
            QStringLiteral("--client-code"),
            o.clientCode,
            QStringLiteral("--sources-b64"),
            o.sourcesBase64,
            tokenOption,
            token,
            QStringLiteral("--ingest-endpoint"),
            o.endpoint};
}

} // namespace

QStringList HelperOptions::arguments(const QString& passwordFile, const QString& tokenFile) const {
    return fullArguments(*this, QStringLiteral("--bimcloud-pass-file"), passwordFile,
                         QStringLiteral("--collector-token-file"), tokenFile);
}

QStringList HelperOptions::arguments() const {
    if (secretsInFiles) {
        const QString folder = newSecretFolder();
        return arguments(
            writeSecretFile(folder, QStringLiteral("bimcloud-pass"), password.toUtf8()),
            writeSecretFile(folder, QStringLiteral("collector-token"), token.toUtf8()));
    }
    return fullArguments(*this, QStringLiteral("--bimcloud-pass"), password,
                         QStringLiteral("--collector-token"), token);
}

// The scripts as the build writes them for this platform, its paths filled in.
QString helperTemplatePath() {
    return QStringLiteral(ORBEL_PRODUCT_DIR "/orbel-zevra-collector-full-schedule-apply.template");
}

QString uninstallScriptPath() {
    return QStringLiteral(ORBEL_PRODUCT_DIR "/orbel-zevra-collector-full-uninstall");
}

ProductMachine::ProductMachine(const QString& scheduler, const QString& bashCompat)
    : ProductMachine(MachineSetup{scheduler, bashCompat}) {}

ProductMachine::ProductMachine(MachineSetup setup)
    : setup_(std::move(setup)), machine({.dir = {}, .rootFolder = setup_.rootFolder}),
      paths(machine.paths()) {
    // The folder of the scripts' lock, present on every real machine.
    QDir().mkpath(paths.underRoot(QStringLiteral("/var/run")));
    helperScript_ = machine.writeTestCopy(
        helperTemplatePath(), QStringLiteral("scripts/orbel-zevra-collector-full-schedule-apply"));
    uninstallScript_ = machine.writeTestCopy(
        uninstallScriptPath(), QStringLiteral("scripts/orbel-zevra-collector-full-uninstall"));
}

QProcessEnvironment ProductMachine::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_ROOT"), machine.root());
    if (setup_.scheduler.isEmpty())
        env.remove(QStringLiteral("ORBEL_ZEVRA_SCHEDULER"));
    else
        env.insert(QStringLiteral("ORBEL_ZEVRA_SCHEDULER"), setup_.scheduler);
    env.remove(QStringLiteral("ORBEL_ZEVRA_SCHEDULER_RUNNING"));
    env.insert(QStringLiteral("ORBEL_ZEVRA_CONFIG_TOOL"), machine.standIns().config);
    env.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"), machine.standIns().security);
    // The helper takes secret files of the user who called it through pkexec
    // or sudo only; the tests' caller is nobody's.
    env.remove(QStringLiteral("PKEXEC_UID"));
    env.remove(QStringLiteral("SUDO_UID"));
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
    return runTool(machine.standIns().security, arguments, input);
}

std::optional<QByteArray> ProductMachine::systemSecret(const QString& account,
                                                       const QString& service) const {
    // -g: its password line holds any secret unambiguously (-w prints hex for
    // one holding a byte that is not printable ASCII).
    const ToolRun run =
        security({QStringLiteral("find-generic-password"), QStringLiteral("-a"), account,
                  QStringLiteral("-s"), service, QStringLiteral("-g"), paths.systemKeychain});
    if (run.exitCode != 0)
        return std::nullopt;
    return secretFromPasswordLine(run.err);
}

QStringList ProductMachine::entries() const {
    QStringList list;
    QDirIterator it(machine.root(),
                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        list << QDir(machine.root()).relativeFilePath(it.next());
    list.sort();
    return list;
}

std::string bashCompatCaseName(const ::testing::TestParamInfo<BashCompatCase>& info) {
    const char* compat = std::get<0>(info.param);
    return std::string(*compat ? compat : "native") + "_case" +
           std::to_string(std::get<1>(info.param));
}
