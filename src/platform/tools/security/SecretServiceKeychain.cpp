#include "SecretServiceKeychain.h"

#include <QProcess>
#include <QStringList>

namespace {

struct ToolRun {
    bool started = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

ToolRun runSecretTool(const QStringList& arguments, const QByteArray& input = QByteArray()) {
    QProcess process;
    process.start(QStringLiteral("secret-tool"), arguments);
    ToolRun run;
    if (!process.waitForStarted(10000))
        return run;
    run.started = true;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError().trimmed();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QStringList attributes(const ItemQuery& query) {
    QStringList list;
    if (query.service)
        list << QStringLiteral("service") << *query.service;
    if (query.account)
        list << QStringLiteral("account") << *query.account;
    return list;
}

// secret-tool is silent when nothing matches and explains itself otherwise.
StoreResult failureOf(const ToolRun& run, QString* error) {
    if (!run.started) {
        *error = QStringLiteral("secret-tool (libsecret-tools) could not be started; the login "
                                "keychain is not available");
        return StoreResult::Failed;
    }
    if (run.errors.isEmpty())
        return StoreResult::NotFound;
    *error = QStringLiteral("the Secret Service refused: ") + QString::fromUtf8(run.errors);
    return StoreResult::Failed;
}

} // namespace

StoreResult SecretServiceKeychain::find(const ItemQuery& query, QByteArray* secret,
                                        QString* error) {
    const ToolRun run = runSecretTool(QStringList{QStringLiteral("lookup")} + attributes(query));
    if (!run.started || run.exitCode != 0)
        return failureOf(run, error);
    *secret = run.output;
    return StoreResult::Ok;
}

StoreResult SecretServiceKeychain::add(const QString& account, const QString& service,
                                       const QByteArray& secret, bool replace, QString* error) {
    if (!replace) {
        QByteArray existing;
        const StoreResult found = find(ItemQuery{account, service}, &existing, error);
        if (found == StoreResult::Ok)
            return StoreResult::AlreadyExists;
        if (found == StoreResult::Failed)
            return found;
    }
    // An item with the same attributes is replaced by secret-tool itself.
    const ToolRun run = runSecretTool(
        {QStringLiteral("store"), QStringLiteral("--label=%1 (%2)").arg(service, account),
         QStringLiteral("service"), service, QStringLiteral("account"), account},
        secret);
    if (run.started && run.exitCode == 0)
        return StoreResult::Ok;
    const StoreResult failure = failureOf(run, error);
    if (failure == StoreResult::NotFound)
        *error = QStringLiteral("the Secret Service did not store the item");
    return StoreResult::Failed;
}

StoreResult SecretServiceKeychain::remove(const ItemQuery& query, QString* error) {
    QByteArray existing;
    const StoreResult found = find(query, &existing, error);
    if (found != StoreResult::Ok)
        return found;
    const ToolRun run = runSecretTool(QStringList{QStringLiteral("clear")} + attributes(query));
    if (run.started && run.exitCode == 0)
        return StoreResult::Ok;
    const StoreResult failure = failureOf(run, error);
    if (failure == StoreResult::NotFound)
        *error = QStringLiteral("the Secret Service did not remove the item");
    return StoreResult::Failed;
}
