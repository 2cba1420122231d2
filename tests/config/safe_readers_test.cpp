// Readers of configuration and keychain files meet whatever stands at their
// path: a FIFO, a device behind a symbolic link, a folder, a huge file. Each
// reads as "nothing usable", at once, without exhausting memory.
#include "BadFiles.h"

#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "platform/FileRead.h"
#include "platform/FileWrite.h"
#include "support/TempDirs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray settings = "CLIENT_CODE='ABC'\n";
const QByteArray config = R"({"ingest": {"token_env": "T"}, "sources": [
  {"source_type": "bimcloud_local", "url": "http://bim.acme.example", "port": 28000}]})";

// Runs call(); when it is still running after a few seconds, opens the FIFO at
// path for writing so that a reader stuck on it comes free, and closes it again
// once call() has returned or after a moment (a reader that came free then
// reads the end). True when call() returned without that help.
bool returnsPromptly(const QString& path, const std::function<void()>& call) {
    std::mutex lock;
    std::condition_variable returned;
    // Atomic as well as guarded: the sanitizer does not follow the lock through
    // the condition variable's timed wait.
    std::atomic<bool> done{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        std::unique_lock hold(lock);
        const auto now = std::chrono::steady_clock::now;
        if (returned.wait_until(hold, now() + std::chrono::seconds(5), [&] { return done.load(); }))
            return;
        rescued = true;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        returned.wait_until(hold, now() + std::chrono::milliseconds(100),
                            [&] { return done.load(); });
        if (fd >= 0)
            ::close(fd);
    });
    call();
    {
        std::lock_guard hold(lock);
        done = true;
    }
    returned.notify_all();
    watchdog.join();
    return !rescued;
}

struct Reader {
    const char* name;
    QByteArray goodContent;
    std::function<bool(const QString&)> usable;
};

const Reader readers[] = {
    {"readRegularFile", settings, [](const QString& p) { return readRegularFile(p).has_value(); }},
    {"readTextFile", settings,
     [](const QString& p) {
         QString text;
         return readTextFile(p, &text);
     }},
    {"loadMonitoredSources", config,
     [](const QString& p) { return !loadMonitoredSources(p).isEmpty(); }},
    {"configContainsLocalSource", config,
     [](const QString& p) { return configContainsLocalSource(p); }},
    {"configContainsHttpsIngest", config,
     [](const QString& p) { return configContainsHttpsIngest(p); }},
    {"envValue", settings, [](const QString& p) { return envValue(p, "CLIENT_CODE").has_value(); }},
};

} // namespace

TEST(SafeReaders, AnythingButABoundedRegularFileReadsAsNothingUsable) {
    TempMachine machine;
    int n = 0;
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        const QString good = machine.write(QString("good-%1").arg(++n), reader.goodContent);
        ASSERT_TRUE(reader.usable(good)) << "the reader does not read a good file";
        for (const BadFile& bad : badFiles) {
            SCOPED_TRACE(bad.name);
            const QString path = machine.root() + QString("/bad-%1").arg(++n);
            placeBadFile(bad.kind, path, reader.goodContent);
            bool usable = true;
            EXPECT_TRUE(returnsPromptly(path, [&] { usable = reader.usable(path); }));
            EXPECT_FALSE(usable);
        }
    }
}

TEST(SafeReaders, ACapSizedFileIsStillRead) {
    TempMachine machine;
    const QByteArray content = settings + QByteArray(maxReadableFileBytes - settings.size(), ' ');
    const QString path = machine.write("full-last.env", content);
    EXPECT_EQ(readRegularFile(path).value_or(QByteArray()).size(), maxReadableFileBytes);
    EXPECT_EQ(envValue(path, "CLIENT_CODE"), "ABC");
}

// The keychain stand-in with a bad file at its keychain path: finding fails at
// once, and storing fails without replacing what stands there.
TEST(SafeReaders, KeychainStandInRefusesABadKeychainFile) {
    if (QStringLiteral(ORBEL_SECURITY_TOOL).isEmpty())
        GTEST_SKIP() << "the keychain stand-in is not built on this OS";
    TempMachine machine;
    int n = 0;
    for (const BadFile& bad : badFiles) {
        SCOPED_TRACE(bad.name);
        const QString path = machine.root() + QString("/System-%1.keychain").arg(++n);
        placeBadFile(bad.kind, path, R"({"items": []})");
        for (const QByteArray& command :
             {QByteArray("find-generic-password -a a -s s -w "),
              QByteArray("add-generic-password -U -a a -s s -w not-a-real-secret ")}) {
            QProcess security;
            security.start(QStringLiteral(ORBEL_SECURITY_TOOL), {QStringLiteral("-i")});
            security.write(command + path.toUtf8() + '\n');
            security.closeWriteChannel();
            bool finished = false;
            EXPECT_TRUE(returnsPromptly(path, [&] { finished = security.waitForFinished(8000); }))
                << command.constData();
            if (!finished)
                security.kill();
            security.waitForFinished();
            EXPECT_NE(security.exitCode(), 0) << command.constData();
        }
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        const mode_t expected = bad.kind == BadKind::Fifo      ? S_IFIFO
                                : bad.kind == BadKind::DevZero ? S_IFLNK
                                : bad.kind == BadKind::Folder  ? S_IFDIR
                                                               : S_IFREG;
        EXPECT_EQ(info.st_mode & S_IFMT, expected) << "the bad file was replaced";
        if (expected == S_IFREG) {
            EXPECT_GT(info.st_size, maxReadableFileBytes);
        }
    }
}
