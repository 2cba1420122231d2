// The browser opener as a run will start it: a real child process that
// records what it was given, left running as a browser would be.
#include "collector/BrowserOpener.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QByteArray openerFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class BrowserOpenerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The openers left running are ours, named by the pid they wrote.
        const QByteArray pid = openerFile(path("opener.pid")).trimmed();
        if (!pid.isEmpty())
            ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL);
    }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // An opener that writes down its arguments, environment and standard
    // streams, then stays like a browser that is still open.
    QString recordingOpener() const {
        const QString opener = path("opener");
        QFile file(opener);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray dir = dir_.path().toUtf8();
        file.write("#!/bin/bash\ncd '" + dir +
                   "'\n"
                   "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                   "> arguments\n"
                   "env > environment\n"
                   "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 > streams\n"
                   "echo $$ > pid.new && mv pid.new opener.pid\n"
                   "exec sleep 60\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return opener;
    }

    QTemporaryDir dir_;
};

TEST_F(BrowserOpenerTest, StartsTheOpenerWithThePageAsOneArgumentAndNeverWaitsForIt) {
    qputenv("ORBEL_TEST_COLLECTORS_OWN_SECRET", "canary-not-for-the-browser");
    QProcessEnvironment given;
    given.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7"));
    const BrowserOpener opener(recordingOpener(), given);
    const QUrl page(QStringLiteral("https://tenant.example/management/client/oauth2/"
                                   "authorize?client_id=c&state=a b;c&code_challenge=x$(id)"));

    QElapsedTimer clock;
    clock.start();
    QString error;
    ASSERT_TRUE(opener.open(page, &error)) << error.toStdString();
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path("opener.pid")); }, 10000));

    EXPECT_EQ(openerFile(path("arguments")),
              "1\n" + page.toString(QUrl::FullyEncoded).toUtf8() + "\n");
    EXPECT_EQ(openerFile(path("streams")), "/dev/null\n/dev/null\n/dev/null\n");
    const QByteArray environment = openerFile(path("environment"));
    EXPECT_TRUE(environment.contains("DISPLAY=:7\n"));
    EXPECT_FALSE(environment.contains("canary-not-for-the-browser"));
    qunsetenv("ORBEL_TEST_COLLECTORS_OWN_SECRET");
}

TEST_F(BrowserOpenerTest, SaysWhyItCannotOpenWithoutShowingTheAddress) {
    const QString notExecutable = path("plain-file");
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QUrl page(QStringLiteral("https://tenant.example/oauth2/authorize?state=s3cr3t-state"));
    const struct {
        const char* name;
        QString opener;
        QUrl page;
    } cases[] = {
        {"relative opener", QStringLiteral("xdg-open"), page},
        {"no such opener", path("missing"), page},
        {"not executable", notExecutable, page},
        {"a folder", dir_.path(), page},
        {"relative page", recordingOpener(),
         QUrl(QStringLiteral("/oauth2/authorize?state=s3cr3t-state"))},
        {"no page", recordingOpener(), QUrl()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(BrowserOpener(c.opener, QProcessEnvironment()).open(c.page, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(QLatin1String("s3cr3t")));
    }
    EXPECT_FALSE(QFile::exists(path("opener.pid")));
}

} // namespace
