/*
 * Implements the login keychain over the Secret Service in two ways. Lookups and stores run
 * secret-tool as a child process and judge its exit code and error text, with a silent non-zero
 * exit taken as no match. Removal first looks the item up the same way, then searches the service
 * over the session D-Bus for the one item whose attributes are only ours and deletes it. Every
 * failure fills the caller's error text.
 */
#include "SecretServiceKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QProcess>
#include <QStringList>

namespace {

struct ToolRun {
    bool started = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Waits up to 10 s for the tool to start and 60 s for it to finish; the input goes on standard
// input and that channel is closed so the tool sees its end.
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
    // A crash counts as exit code -1, so callers treat it as a failure.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QStringList attributes(const ItemQuery& query) {
    QStringList list;
    // Only the parts of the query that are set become attributes, service first, then account.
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
    // A non-zero exit with nothing on standard error is how secret-tool reports no match, so it
    // maps to NotFound.
    if (run.errors.isEmpty())
        return StoreResult::NotFound;
    *error = QStringLiteral("the Secret Service refused: ") + QString::fromUtf8(run.errors);
    return StoreResult::Failed;
}

// The Secret Service's own interface on the session bus, for what secret-tool
// cannot do: remove one item (its "clear" removes every item whose attributes
// include the given ones, other applications' items among them).
using Attributes = QMap<QString, QString>;

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");

QDBusMessage callSecretService(const QString& path, const QString& interface, const QString& method,
                               const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, path, interface, method);
    call.setArguments(arguments);
    // Blocks for up to 60 s waiting for the reply; an error or a time-out comes back as an error
    // message.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 60000);
}

bool answered(const QDBusMessage& reply, int arguments, QString* error) {
    // SearchItems must return its two lists and Delete its prompt path; an error reply, or fewer
    // arguments, becomes the caller's error text.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= arguments)
        return true;
    *error = QStringLiteral("the Secret Service refused: ") +
             (reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    return false;
}

// The item the query names: among the items whose attributes include the
// query's, the first that has no attributes but ours (service, account and
// the schema name libsecret adds), else the first; none when nothing matches.
std::optional<QDBusObjectPath> namedItem(const ItemQuery& query, QString* error, bool* failed) {
    // Registers the string map so it can be sent and read back as a D-Bus dictionary.
    qDBusRegisterMetaType<Attributes>();
    Attributes wanted;
    if (query.service)
        wanted.insert(QStringLiteral("service"), *query.service);
    if (query.account)
        wanted.insert(QStringLiteral("account"), *query.account);
    const QDBusMessage search =
        callSecretService(QStringLiteral("/org/freedesktop/secrets"),
                          QStringLiteral("org.freedesktop.Secret.Service"),
                          QStringLiteral("SearchItems"), {QVariant::fromValue(wanted)});
    *failed = !answered(search, 2, error);
    if (*failed)
        return std::nullopt;
    // SearchItems answers with the unlocked items and then the locked ones; joining the two keeps
    // that order when picking.
    const QList<QDBusObjectPath> found =
        qdbus_cast<QList<QDBusObjectPath>>(search.arguments().at(0)) +
        qdbus_cast<QList<QDBusObjectPath>>(search.arguments().at(1));
    for (const QDBusObjectPath& item : found) {
        const QDBusMessage got = callSecretService(
            item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
            {kItemInterface, QStringLiteral("Attributes")});
        // An item whose attributes cannot be read is skipped, not treated as a failure.
        if (got.type() != QDBusMessage::ReplyMessage || got.arguments().isEmpty())
            continue;
        Attributes others =
            qdbus_cast<Attributes>(got.arguments().at(0).value<QDBusVariant>().variant());
        // An item with service, account, xdg:schema and an extra attribute keeps the extra one and
        // is passed over; an item with only those three is chosen.
        for (const char* ours : {"service", "account", "xdg:schema"})
            others.remove(QLatin1String(ours));
        if (others.isEmpty())
            return item;
    }
    if (found.isEmpty())
        return std::nullopt;
    // Every match carries other attributes, so the first one found is taken.
    return found.first();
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

// Stores the item labelled SERVICE (ACCOUNT): service api and account deploy give "api (deploy)".
StoreResult SecretServiceKeychain::add(const QString& account, const QString& service,
                                       const QByteArray& secret, bool replace, QString* error) {
    // Without replace, an existing match gives AlreadyExists and a lookup failure is passed on;
    // only NotFound goes on to store.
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
    // A silent failure would leave the error text empty, so it gets one; every failure to store is
    // reported as Failed.
    if (failure == StoreResult::NotFound)
        *error = QStringLiteral("the Secret Service did not store the item");
    return StoreResult::Failed;
}

StoreResult SecretServiceKeychain::remove(const ItemQuery& query, QString* error) {
    // Looked up first through secret-tool, which unlocks the keychain if need be.
    QByteArray existing;
    const StoreResult found = find(query, &existing, error);
    // NotFound and Failed from the lookup are returned as they are, before any D-Bus call.
    if (found != StoreResult::Ok)
        return found;
    bool failed = false;
    const std::optional<QDBusObjectPath> item = namedItem(query, error, &failed);
    if (failed)
        return StoreResult::Failed;
    // The lookup found a match, yet the D-Bus search may find none; that case is reported as
    // NotFound.
    if (!item)
        return StoreResult::NotFound;
    const QDBusMessage removed =
        callSecretService(item->path(), kItemInterface, QStringLiteral("Delete"));
    if (!answered(removed, 1, error))
        return StoreResult::Failed;
    // A prompt other than "/" means the service wants a confirmation that a
    // command-line tool cannot give.
    if (qdbus_cast<QDBusObjectPath>(removed.arguments().at(0)).path() != QLatin1String("/")) {
        *error = QStringLiteral("the Secret Service asks for a confirmation to remove the item");
        return StoreResult::Failed;
    }
    return StoreResult::Ok;
}
