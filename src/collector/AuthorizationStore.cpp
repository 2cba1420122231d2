/*
 * Keeps, reads and removes a tenant's refresh token in a keychain by running the keychain tool as
 * a child process under a time limit. read, keep and remove each derive the item's account from
 * the tenant and refuse one without a host before any tool runs. All three go through run, which
 * uses the tool path, keychain, environment and limit fixed at construction. read and remove turn
 * the tool's end into an Outcome through outcomeOf; keep judges its own exit status.
 */
#include "collector/AuthorizationStore.h"

#include "exec/KeychainCommands.h"
#include "exec/SaasSignInItem.h"
#include "exec/SecurityPasswordLine.h"
#include "platform/Paths.h"
#include "platform/Tools.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>

namespace {

// What the keychain tool answers for an item it does not hold (find, delete).
constexpr int kToolNotFound = 44;

// The interactive mode reads at most this many bytes as one line; a longer
// line would be cut and its rest run as a command of its own, so none is sent.
constexpr qsizetype kMaxInteractiveLineBytes = 4095;

// More than the password line of a token is not an answer of the tool's find:
// "password: ", the hex form (two digits a byte), two spaces and the quoted
// form (a backslash and three octal digits for a byte at most), the quotes
// and the line feed.
constexpr qsizetype kMaxReadBytes = 10 + 6 * AuthorizationStore::kMaxTokenBytes + 5;

// How long a tool that overran its limit is given to end once killed.
constexpr int kReapAfterKillMs = 2000;

// A default Outcome is already Failed; this helper also records the reason.
AuthorizationStore::Outcome failed(const QString& reason) {
    AuthorizationStore::Outcome outcome;
    outcome.status = AuthorizationStore::Outcome::Status::Failed;
    outcome.reason = reason;
    return outcome;
}

AuthorizationStore::Outcome withStatus(AuthorizationStore::Outcome::Status status) {
    AuthorizationStore::Outcome outcome;
    outcome.status = status;
    return outcome;
}

} // namespace

// This is the same service name the shared sign-in item uses, so the schedule setup and this store
// address one item.
const QString AuthorizationStore::service = saasSignInKeychainService;

struct AuthorizationStore::ToolRun {
    // Set when the tool could not start, overran its limit or output bound, or ended abnormally;
    // exitStatus then stays -1 and output stays empty.
    QString failure; // empty when the tool ran to its end
    int exitStatus = -1;
    QByteArray output;
};

AuthorizationStore::AuthorizationStore(QString tool, std::optional<QString> keychainPath,
                                       const QProcessEnvironment& environment, int timeLimitMs)
    : tool_(std::move(tool)), keychainPath_(std::move(keychainPath)), environment_(environment),
      timeLimitMs_(timeLimitMs) {}

AuthorizationStore AuthorizationStore::forRun(const Tools& tools, const Paths& paths, bool asRoot,
                                              const QProcessEnvironment& environment) {
    // The time limit is left at kDefaultTimeLimitMs, which is 20 s.
    return AuthorizationStore(tools.security,
                              asRoot ? std::optional<QString>(paths.systemKeychain) : std::nullopt,
                              environment);
}

QString AuthorizationStore::accountFor(const QUrl& tenant) {
    return saasSignInAccount(tenant);
}

bool AuthorizationStore::isKeepableToken(const QByteArray& token) {
    return isKeepableSaasSignInToken(token);
}

QStringList AuthorizationStore::keychainArgument() const {
    // Without a path the login keychain is named explicitly, so that a find or a delete never
    // searches the System keychain.
    return QStringList{keychainPath_.value_or(loginKeychainName)};
}

AuthorizationStore::ToolRun AuthorizationStore::run(const QStringList& arguments,
                                                    const QByteArray& input,
                                                    bool readErrors) const {
    ToolRun result;
    QElapsedTimer clock;
    clock.start();
    QProcess tool;
    tool.setProgram(tool_);
    tool.setArguments(arguments);
    tool.setProcessEnvironment(environment_);
    // Only one stream is kept: with readErrors, standard output is discarded and reads come from
    // standard error.
    if (readErrors) {
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.setReadChannel(QProcess::StandardError);
    } else {
        tool.setStandardErrorFile(QProcess::nullDevice());
    }
    // Without input, standard input is the null device, so a tool that reads it gets end of file
    // instead of waiting until the limit runs out.
    if (input.isEmpty())
        tool.setStandardInputFile(QProcess::nullDevice());
    tool.start();
    // The clock is already running, so the time taken to start counts against the limit of the
    // waits below.
    if (!tool.waitForStarted(timeLimitMs_)) {
        result.failure = QStringLiteral("the keychain tool could not be started");
        return result;
    }
    if (!input.isEmpty()) {
        tool.write(input);
        // Closing the write channel ends the input, so the interactive tool stops after the single
        // line.
        tool.closeWriteChannel();
    }
    // This is clamped at 0; with a limit of 20000 ms and 20500 ms elapsed it gives 0, which ends
    // the loop.
    const auto remaining = [&] {
        return static_cast<int>(std::max<qint64>(0, timeLimitMs_ - clock.elapsed()));
    };
    // Output is read as it comes, so a tool that pours is stopped at the bound.
    while (tool.state() != QProcess::NotRunning && remaining() > 0 &&
           tool.bytesAvailable() <= kMaxReadBytes) {
        // When no data comes within the time left, or the tool closes its output, the rest of the
        // time goes to waiting for it to finish.
        if (!tool.waitForReadyRead(remaining())) {
            tool.waitForFinished(remaining());
            break;
        }
    }
    // A tool still running has passed either the time limit or the output bound. Which of the two
    // is decided by the buffered size; the seconds are rounded up, so 1500 ms shows as 2 s.
    if (tool.state() != QProcess::NotRunning) {
        tool.kill();
        tool.waitForFinished(kReapAfterKillMs);
        result.failure = tool.bytesAvailable() > kMaxReadBytes
                             ? QStringLiteral("the keychain tool answered more than a token")
                             : QStringLiteral("the keychain tool did not finish within %1 s")
                                   .arg((timeLimitMs_ + 999) / 1000);
        return result;
    }
    if (tool.exitStatus() != QProcess::NormalExit) {
        result.failure = QStringLiteral("the keychain tool ended abnormally");
        return result;
    }
    result.exitStatus = tool.exitCode();
    // At most kMaxReadBytes + 1 bytes are taken from the chosen stream.
    result.output = tool.read(kMaxReadBytes + 1);
    return result;
}

AuthorizationStore::Outcome AuthorizationStore::read(const QUrl& tenant) const {
    const QString account = accountFor(tenant);
    if (account.isEmpty())
        return failed(QStringLiteral("the tenant URL names no host"));
    const ToolRun ran =
        run(QStringList{QStringLiteral("find-generic-password"), QStringLiteral("-a"), account,
                        QStringLiteral("-s"), service, QStringLiteral("-g")} +
                keychainArgument(),
            {}, true);
    // NotFound and failures are returned as they are, without a token.
    Outcome found = outcomeOf(ran);
    if (found.status != Outcome::Status::Ok)
        return found;
    // An unparsable line becomes an empty array and goes through the same keepable test, so Ok is
    // returned only with a token that passes it.
    const QByteArray token = secretFromPasswordLine(ran.output).value_or(QByteArray());
    if (!isKeepableToken(token))
        return failed(QStringLiteral("the keychain holds something that is not a token"));
    Outcome outcome = withStatus(Outcome::Status::Ok);
    outcome.token = token;
    return outcome;
}

AuthorizationStore::Outcome AuthorizationStore::keep(const QUrl& tenant,
                                                     const QByteArray& refreshToken) const {
    const QString account = accountFor(tenant);
    if (account.isEmpty())
        return failed(QStringLiteral("the tenant URL names no host"));
    // The token is tested before it is put into the command line.
    if (!isKeepableToken(refreshToken))
        return failed(QStringLiteral("the authorisation is not a token the keychain can keep"));
    // Each word is quoted for the interactive mode, and -U updates an item that already exists
    // instead of failing.
    QByteArray line = "add-generic-password -U -a " + securityInteractiveWord(account) + " -s " +
                      securityInteractiveWord(service) + " -w " +
                      securityInteractiveWord(QString::fromLatin1(refreshToken));
    // A keychain is named only when a path was given.
    if (keychainPath_)
        line += ' ' + securityInteractiveWord(*keychainPath_);
    if (line.size() > kMaxInteractiveLineBytes)
        return failed(QStringLiteral("the authorisation is too long for the keychain tool"));
    // The line travels on standard input, so the token never appears in the tool's argument list.
    const ToolRun ran = run(QStringList{QStringLiteral("-i")}, line + '\n');
    if (!ran.failure.isEmpty())
        return failed(ran.failure);
    // keep does not use outcomeOf, so the tool's 44 counts as a failure here.
    if (ran.exitStatus != 0)
        return failed(
            QStringLiteral("the keychain tool failed with status %1").arg(ran.exitStatus));
    return withStatus(Outcome::Status::Ok);
}

AuthorizationStore::Outcome AuthorizationStore::remove(const QUrl& tenant) const {
    const QString account = accountFor(tenant);
    if (account.isEmpty())
        return failed(QStringLiteral("the tenant URL names no host"));
    const ToolRun ran =
        run(QStringList{QStringLiteral("delete-generic-password"), QStringLiteral("-a"), account,
                        QStringLiteral("-s"), service} +
                keychainArgument(),
            {});
    // A missing item gives NotFound rather than a failure.
    return outcomeOf(ran);
}

AuthorizationStore::Outcome AuthorizationStore::outcomeOf(const ToolRun& ran) {
    if (!ran.failure.isEmpty())
        return failed(ran.failure);
    // A run failure takes precedence over any exit status; after that, 44 is NotFound and any
    // other nonzero status is Failed.
    if (ran.exitStatus == kToolNotFound)
        return withStatus(Outcome::Status::NotFound);
    if (ran.exitStatus != 0)
        return failed(
            QStringLiteral("the keychain tool failed with status %1").arg(ran.exitStatus));
    return withStatus(Outcome::Status::Ok);
}
