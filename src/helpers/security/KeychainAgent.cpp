/*
 * Encodes and decodes the keychain agent's requests and replies, and finds the private runtime
 * folder that holds its socket. A request is a series of key=value records, each ended by a NUL:
 * the keychain, then an optional account and service. Decoding refuses unknown or repeated records
 * and a request with no keychain. A reply is "found", a NUL and the secret bytes, or "not-found"
 * and a NUL.
 */
#include "KeychainAgent.h"
#include "KeychainAgentIo.h"

#include <QFile>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace keychain_agent {

namespace {

// A folder that is this user's alone: not a link, owned by us, closed to all
// others.
bool privateToUs(const QByteArray& path) {
    // lstat does not follow a link, so a link to a private folder fails the directory check.
    struct stat info {};
    return lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

constexpr char kKeychain[] = "keychain=";
constexpr char kAccount[] = "account=";
constexpr char kService[] = "service=";
constexpr char kFound[] = "found";
constexpr char kNotFound[] = "not-found";

void appendRecord(QByteArray* bytes, const char* key, const QString& value) {
    bytes->append(key);
    bytes->append(value.toUtf8());
    bytes->append('\0');
}

} // namespace

std::optional<QString> privateFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // An unset or relative XDG_RUNTIME_DIR gives no folder.
    if (!runtime.startsWith('/') || !privateToUs(runtime))
        return std::nullopt;
    const QByteArray folder = runtime + "/orbel-zevra";
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // A folder that already existed is accepted only when it passes the same check.
    if (!privateToUs(folder))
        return std::nullopt;
    const QString name = QFile::decodeName(folder);
    // The path and its ending NUL must fit in sun_path, hence >=: with a 108-byte sun_path, a
    // 108-byte path is refused.
    if (QFile::encodeName(socketPath(name)).size() >= int(sizeof(sockaddr_un::sun_path)))
        return std::nullopt;
    return name;
}

QString socketPath(const QString& folder) {
    return folder + QStringLiteral("/keychain-agent.socket");
}

QByteArray encodeRequest(const QString& keychain, const ItemQuery& query) {
    QByteArray bytes;
    appendRecord(&bytes, kKeychain, keychain);
    if (query.account)
        appendRecord(&bytes, kAccount, *query.account);
    if (query.service)
        appendRecord(&bytes, kService, *query.service);
    return bytes;
}

bool decodeRequest(const QByteArray& bytes, QString* keychain, ItemQuery* query) {
    if (!bytes.endsWith('\0'))
        return false;
    std::optional<QString> path;
    ItemQuery found;
    // chopped(1) drops the last NUL, so split gives no empty trailing record; "\0" alone still
    // gives one empty record, which matches no key and fails.
    for (const QByteArray& record : bytes.chopped(1).split('\0')) {
        std::optional<QString>* slot = nullptr;
        qsizetype keyLength = 0;
        for (const auto& [key, target] :
             {std::pair{kKeychain, &path}, std::pair{kAccount, &found.account},
              std::pair{kService, &found.service}}) {
            // No key is a prefix of another, so at most one matches a record.
            if (record.startsWith(key)) {
                slot = target;
                keyLength = static_cast<qsizetype>(qstrlen(key));
            }
        }
        // Each record once, and nothing unknown.
        if (slot == nullptr || slot->has_value())
            return false;
        *slot = QString::fromUtf8(record.mid(keyLength));
    }
    if (!path)
        return false;
    *keychain = *path;
    *query = found;
    return true;
}

QByteArray encodeReply(StoreResult result, const QByteArray& secret) {
    // Every result other than Ok, failures included, goes out as not-found.
    if (result != StoreResult::Ok)
        return QByteArray(kNotFound) + '\0';
    return QByteArray(kFound) + '\0' + secret;
}

StoreResult decodeReply(const QByteArray& bytes, QByteArray* secret) {
    const QByteArray found = QByteArray(kFound) + '\0';
    // A reply without "found" and a NUL at its start, an empty or cut one included, reads as
    // NotFound and leaves secret unchanged.
    if (!bytes.startsWith(found))
        return StoreResult::NotFound;
    *secret = bytes.mid(found.size());
    return StoreResult::Ok;
}

} // namespace keychain_agent
