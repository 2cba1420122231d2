#pragma once

#include "KeychainStore.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The keychain agent of a login: one long-lived process of the user that
// reads root-only System keychain items through pkexec on the tool's behalf.
//
// polkit keeps an administrator's authentication ("auth_admin_keep") for the
// process that asked, and pkexec asks for its parent. Were every lookup to run
// pkexec itself, each would be a new process and ask again; with the agent as
// the one parent of every pkexec, one authentication covers the reads of the
// next few minutes.
//
// The agent listens on a socket in the login's private runtime folder
// ($XDG_RUNTIME_DIR/orbel-zevra, mode 0700) and answers only peers of its own
// user. It is started by the keychain tool when none answers and ends after
// a while without a request.
namespace keychain_agent {

// The folder of the agent's socket and lock, made when missing. None when the
// runtime folder is not set, not absolute, or not this user's alone, or when
// the socket's path would not fit an address.
std::optional<QString> privateFolder();

QString socketPath(const QString& folder);

// A request and its reply as they cross the socket. A request is records
// "keychain=PATH", "account=NAME", "service=NAME", each ending in a NUL byte;
// a reply is "found", NUL, the secret; or "not-found" and a NUL byte.
QByteArray encodeRequest(const QString& keychain, const ItemQuery& query);
bool decodeRequest(const QByteArray& bytes, QString* keychain, ItemQuery* query);
QByteArray encodeReply(StoreResult result, const QByteArray& secret);
StoreResult decodeReply(const QByteArray& bytes, QByteArray* secret);

using Reader =
    std::function<StoreResult(const QString& keychain, const ItemQuery& query, QByteArray* secret)>;

class Server {
  public:
    Server(QString folder, Reader reader, std::chrono::milliseconds idle);

    // Listens and answers one request at a time until `idle` passes without
    // one; then the socket goes, and requests already waiting are answered.
    // While another agent of the folder runs, waits for it to end first.
    // Returns 0, or 1 when it cannot listen.
    int run();

  private:
    void answer(int connection);

    QString folder_;
    Reader reader_;
    std::chrono::milliseconds idle_;
};

// The item through the agent listening in `folder`, started from
// `agentProgram` when none answers. None when no agent could be reached, so
// the caller reads some other way.
std::optional<StoreResult> findThroughAgent(const QString& folder, const QString& agentProgram,
                                            const QString& keychain, const ItemQuery& query,
                                            QByteArray* secret);

} // namespace keychain_agent
