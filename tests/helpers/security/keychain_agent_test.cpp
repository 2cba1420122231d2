/*
 * Checks the keychain agent's pieces one by one: the request and reply byte formats as round trips
 * and against malformed input, the private socket folder that privateFolder makes or refuses under
 * XDG_RUNTIME_DIR, and a Server reached through findThroughAgent. AgentFolderTest points
 * XDG_RUNTIME_DIR at a 0700 temporary folder and restores the variable afterwards. AgentTest
 * builds on it by running a Server on a thread that answers from a fixed table. Its tests call
 * startAgent first, then look items up, and TearDown joins the thread. One test forks a child
 * under uid 65534, and another starts the real agent program to check that it detaches from its
 * caller.
 */
#include "KeychainAgent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace keychain_agent;
using namespace std::chrono_literals;

namespace {

// Path of the built agent program; only the detach test starts it, and the other agent tests pass
// a path that does not exist.
const QString kAgent = QStringLiteral(ORBEL_KEYCHAIN_AGENT);

// A query field of std::nullopt means absent, which differs from an empty QString; the
// NoServiceEmptyAccount case checks that the round trip keeps that difference.
struct RequestCase {
    const char* name;
    QString keychain;
    ItemQuery query;
};

class AgentRequestRoundTrip : public testing::TestWithParam<RequestCase> {};

TEST_P(AgentRequestRoundTrip, ComesBackAsSent) {
    const RequestCase& sent = GetParam();
    QString keychain;
    ItemQuery query;
    ASSERT_TRUE(decodeRequest(encodeRequest(sent.keychain, sent.query), &keychain, &query));
    EXPECT_EQ(keychain, sent.keychain);
    EXPECT_EQ(query.account, sent.query.account);
    EXPECT_EQ(query.service, sent.query.service);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AgentRequestRoundTrip,
    testing::Values(RequestCase{"Both",
                                QStringLiteral("/var/lib/orbel-zevra/System.keychain"),
                                {QStringLiteral("ACME@orbel-zevra-ingest"),
                                 QStringLiteral("ORBEL ZEVRA Ingest")}},
                    RequestCase{"NoAccount",
                                QStringLiteral("/k/System.keychain"),
                                {std::nullopt, QStringLiteral("S")}},
                    RequestCase{"NoServiceEmptyAccount",
                                QStringLiteral("/k/System.keychain"),
                                {QString(), std::nullopt}},
                    RequestCase{"EqualsSignsAndUnicode",
                                QStringLiteral("/k=v/Sÿstem.keychain"),
                                {QStringLiteral("a=b=c"), QStringLiteral("sérvice=\u2192")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes show the request format: key=value records, each ending in a NUL, with keychain
// required and no key twice, no unknown key and no empty record. Explicit lengths are needed
// because the const char* constructor stops at the first NUL; "keychain=/k\0\0" is 11 characters
// plus two NULs, so 13.
TEST(AgentRequest, RefusesWhatTheToolNeverSends) {
    const QByteArray bad[] = {
        QByteArray(),
        QByteArray("keychain=/k"),                             // no final NUL
        QByteArray("account=a\0", 10),                         // no keychain
        QByteArray("keychain=/k\0keychain=/j\0", 24),          // twice
        QByteArray("keychain=/k\0account=a\0account=b\0", 33), // twice
        QByteArray("keychain=/k\0password=x\0", 24),           // unknown
        QByteArray("keychain=/k\0\0", 13),                     // empty record
    };
    for (const QByteArray& bytes : bad) {
        QString keychain;
        ItemQuery query;
        // Percent-encoding makes the NULs visible in the failure message.
        EXPECT_FALSE(decodeRequest(bytes, &keychain, &query)) << bytes.toPercentEncoding().data();
    }
}

// The stored secret holds a NUL and a line feed, so the reply must carry arbitrary bytes. NotFound
// and Failed both decode as NotFound with the secret left empty, even though encodeReply was given
// bytes. Empty reply bytes also decode as NotFound.
TEST(AgentReply, CarriesTheSecretOnlyWhenFound) {
    const QByteArray stored("pa\0ss word\n", 11);
    QByteArray secret;
    EXPECT_EQ(decodeReply(encodeReply(StoreResult::Ok, stored), &secret), StoreResult::Ok);
    EXPECT_EQ(secret, stored);
    for (StoreResult other : {StoreResult::NotFound, StoreResult::Failed}) {
        QByteArray none;
        EXPECT_EQ(decodeReply(encodeReply(other, "leaked"), &none), StoreResult::NotFound);
        EXPECT_TRUE(none.isEmpty());
    }
    QByteArray none;
    EXPECT_EQ(decodeReply(QByteArray(), &none), StoreResult::NotFound);
}

// A private runtime folder of this test, as the login would have it.
class AgentFolderTest : public testing::Test {
  protected:
    // The runtime folder is set to 0700 because privateFolder refuses one open to the group.
    // Whether the variable was set is saved separately, since qgetenv returns an empty value both
    // for unset and for empty.
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_EQ(chmod(QFile::encodeName(runtime_.path()).constData(), 0700), 0);
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        hadRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }
    // Puts back the old value, or unsets the variable, so later tests see the environment they
    // started with.
    void TearDown() override {
        if (hadRuntime_)
            qputenv("XDG_RUNTIME_DIR", saved_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    QString runtime() const { return runtime_.path(); }

  private:
    QTemporaryDir runtime_;
    QByteArray saved_;
    bool hadRuntime_ = false;
};

// The folder is a fixed subfolder of XDG_RUNTIME_DIR, and it must be made with permission bits
// exactly 0700.
TEST_F(AgentFolderTest, IsMadeForThisUserAlone) {
    const std::optional<QString> folder = privateFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, runtime() + QStringLiteral("/orbel-zevra"));
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(*folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Each case starts from the same state: our folder's path is cleared, the runtime folder is 0700
// and owned by this user, and the variable points at it. The case then breaks one condition, and
// privateFolder must return no value.
TEST_F(AgentFolderTest, NoneWhereOthersCouldReachTheSocket) {
    const QByteArray runtimeDir = QFile::encodeName(runtime());
    const QByteArray ours = runtimeDir + "/orbel-zevra";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"unset", [] { qunsetenv("XDG_RUNTIME_DIR"); }},
        {"relative", [] { qputenv("XDG_RUNTIME_DIR", "run/user"); }},
        {"runtime folder open to the group", [&] { chmod(runtimeDir.constData(), 0750); }},
        {"runtime folder of another user",
         [&] { EXPECT_EQ(chown(runtimeDir.constData(), 65534, 65534), 0); }},
        {"our folder open to others",
         [&] {
             // mkdir's mode is reduced by the umask, so chmod is what makes the mode 0705.
             mkdir(ours.constData(), 0705);
             chmod(ours.constData(), 0705);
         }},
        {"our folder a link",
         [&] { EXPECT_EQ(symlink(runtimeDir.constData(), ours.constData()), 0); }},
        {"socket path too long",
         [&] {
             // A hundred more characters push the socket path past what sockaddr_un's sun_path can
             // hold.
             const QByteArray deep = runtimeDir + '/' + QByteArray(100, 'x');
             mkdir(deep.constData(), 0700);
             qputenv("XDG_RUNTIME_DIR", deep);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the last case may have left at our folder's path, either a folder or a link.
        QDir(QFile::decodeName(ours)).removeRecursively();
        unlink(ours.constData());
        chmod(runtimeDir.constData(), 0700);
        EXPECT_EQ(chown(runtimeDir.constData(), geteuid(), getegid()), 0);
        qputenv("XDG_RUNTIME_DIR", runtimeDir);
        c.arrange();
        EXPECT_FALSE(privateFolder());
    }
}

// An agent of this process, answering from a table instead of through pkexec.
class AgentTest : public AgentFolderTest {
  protected:
    // The private folder is made before each test so that startAgent and socketPath have a place
    // for the socket.
    void SetUp() override {
        AgentFolderTest::SetUp();
        std::optional<QString> made = privateFolder();
        ASSERT_TRUE(made);
        folder_ = *made;
    }
    // The agent thread uses the folder and the environment, so it is joined before the base class
    // restores them.
    void TearDown() override {
        if (agent_.joinable())
            agent_.join();
        AgentFolderTest::TearDown();
    }

    // The callback counts every lookup in reads_ and answers Ok with "s3cret" only for keychain
    // /k/System.keychain, account A and service S. With no request for the idle time, run returns
    // and its result goes into status_. The test waits for the socket so that lookups cannot start
    // before the server listens.
    void startAgent(std::chrono::milliseconds idle) {
        agent_ = std::thread([this, idle] {
            Server server(
                folder_,
                [this](const QString& keychain, const ItemQuery& query, QByteArray* secret) {
                    ++reads_;
                    if (keychain == QStringLiteral("/k/System.keychain") &&
                        query.account == QStringLiteral("A") &&
                        query.service == QStringLiteral("S")) {
                        *secret = "s3cret";
                        return StoreResult::Ok;
                    }
                    return StoreResult::NotFound;
                },
                idle);
            status_ = server.run();
        });
        ASSERT_TRUE(waitForSocket());
    }

    // Checks up to 500 times, 10 ms apart, which is about five seconds.
    bool waitForSocket() const {
        const QByteArray path = QFile::encodeName(socketPath(folder_));
        for (int i = 0; i < 500; ++i) {
            if (access(path.constData(), F_OK) == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::optional<StoreResult> find(const QString& keychain, const ItemQuery& query,
                                    QByteArray* secret) const {
        // No program to start: only the agent of this test may answer.
        return findThroughAgent(folder_, QStringLiteral("/nonexistent/agent"), keychain, query,
                                secret);
    }

    // The server thread writes reads_ and status_ while the test thread reads them, hence the
    // atomics; status_ stays at -1 until run returns.
    QString folder_;
    std::thread agent_;
    std::atomic<int> reads_{0};
    std::atomic<int> status_{-1};
};

TEST_F(AgentTest, AnswersEachLookupOfItsUser) {
    startAgent(1s);
    QByteArray secret;
    EXPECT_EQ(find(QStringLiteral("/k/System.keychain"), {QStringLiteral("A"), QStringLiteral("S")},
                   &secret),
              StoreResult::Ok);
    EXPECT_EQ(secret, "s3cret");
    QByteArray none;
    EXPECT_EQ(find(QStringLiteral("/k/System.keychain"), {QStringLiteral("B"), QStringLiteral("S")},
                   &none),
              StoreResult::NotFound);
    EXPECT_TRUE(none.isEmpty());
    // Two calls show that each lookup, the miss included, reached the callback once.
    EXPECT_EQ(reads_, 2);
}

// With 300 ms of idle time the server returns soon after the lookup. When no agent is left, find
// yields no value at all rather than NotFound.
TEST_F(AgentTest, EndsWhenIdleAndTakesItsSocketAlong) {
    startAgent(300ms);
    QByteArray secret;
    EXPECT_EQ(find(QStringLiteral("/k/System.keychain"), {QStringLiteral("A"), QStringLiteral("S")},
                   &secret),
              StoreResult::Ok);
    agent_.join();
    EXPECT_EQ(status_, 0);
    EXPECT_FALSE(QFile::exists(socketPath(folder_)));
    EXPECT_FALSE(find(QStringLiteral("/k/System.keychain"),
                      {QStringLiteral("A"), QStringLiteral("S")}, &secret))
        << "no agent answers, and none could be started";
}

// Connects as another user and reports what the agent sent back.
QByteArray askAsAnotherUser(const QString& socket) {
    // The parent gets back whatever the agent sent, with an empty result when it sent nothing and
    // the child ended with status 0. Exit codes 2 to 5 name the child's step that failed, and they
    // come back in the "child failed" text.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "pipe failed";
    // Made before the fork: the child of a threaded process only makes calls.
    const QByteArray path = QFile::encodeName(socket);
    const QByteArray request = encodeRequest(QStringLiteral("/k/System.keychain"),
                                             {QStringLiteral("A"), QStringLiteral("S")});
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // The group is dropped first, because once the uid is 65534 the process may no longer
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path ends in a NUL only because address was zero-filled.
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            _exit(3);
        // The agent may hang up before the request is all sent: no SIGPIPE.
        if (send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) < 0 &&
            errno != EPIPE && errno != ECONNRESET)
            _exit(4);
        // Ending the write side tells the agent that the whole request has been sent.
        shutdown(fd, SHUT_WR);
        char buffer[256];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            if (write(pipeFds[1], buffer, static_cast<size_t>(got)) < 0)
                _exit(5);
        _exit(0);
    }
    close(pipeFds[1]);
    QByteArray heard;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        heard.append(buffer, got);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed " + QByteArray::number(status);
    return heard;
}

TEST_F(AgentTest, TellsAnotherUserNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // The folders are opened so that the other user can reach the socket, which leaves the agent's
    // own check to refuse it. The refusal must send nothing and call no lookup. Afterwards the
    // folders go back to 0700, and a lookup by this user must still succeed, which shows the agent
    // kept serving.
    startAgent(2s);
    // The folder is ours alone; open it so the other user reaches the socket
    // and the agent's own check is what stops it.
    chmod(QFile::encodeName(runtime()).constData(), 0755);
    chmod(QFile::encodeName(folder_).constData(), 0755);
    chmod(QFile::encodeName(socketPath(folder_)).constData(), 0777);
    EXPECT_EQ(askAsAnotherUser(socketPath(folder_)), QByteArray());
    EXPECT_EQ(reads_, 0);
    chmod(QFile::encodeName(folder_).constData(), 0700);
    chmod(QFile::encodeName(runtime()).constData(), 0700);
    QByteArray secret;
    EXPECT_EQ(find(QStringLiteral("/k/System.keychain"), {QStringLiteral("A"), QStringLiteral("S")},
                   &secret),
              StoreResult::Ok);
}

// The pid of the agent listening in `folder`, from the socket's peer.
pid_t agentPid(const QString& folder) {
    // Connects to the socket and reads SO_PEERCRED to get the pid of the listening process. It
    // returns -1 if either the connect or getsockopt fails.
    const QByteArray path = QFile::encodeName(socketPath(folder));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    pid_t pid = -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        struct ucred credentials {};
        socklen_t length = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
            pid = credentials.pid;
    }
    close(fd);
    return pid;
}

// The pipe is made before the agent starts, and the test closes its own write end once the lookup
// is done. The read end sees POLLHUP only after every write end is closed, so a copy held by the
// agent would keep it from appearing. SIGTERM ends the agent instead of waiting out its idle time.
TEST_F(AgentFolderTest, StartsTheAgentDetachedFromItsCaller) {
    const std::optional<QString> folder = privateFolder();
    ASSERT_TRUE(folder);
    // A descriptor the caller's own caller reads to its end, as the app reads
    // the tool's output: the agent must not keep it open.
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    QByteArray secret;
    // The agent reads through pkexec, which no administrator answers here: it
    // finds nothing, but it answers.
    EXPECT_EQ(findThroughAgent(*folder, kAgent, QStringLiteral("/nonexistent/System.keychain"),
                               {QStringLiteral("A"), QStringLiteral("S")}, &secret),
              StoreResult::NotFound);
    close(output[1]);
    const pid_t agent = agentPid(*folder);
    ASSERT_GT(agent, 0);
    pollfd ready{output[0], POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 5000), 1);
    EXPECT_TRUE(ready.revents & POLLHUP) << "the agent holds the caller's descriptor";
    close(output[0]);
    EXPECT_EQ(getsid(agent), agent) << "the agent leads a session of its own";
    kill(agent, SIGTERM);
}

} // namespace
