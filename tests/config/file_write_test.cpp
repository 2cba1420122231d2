// Whole-file writes under faults: a full disk, a folder standing at a target,
// a missing folder. Every writer of configuration or keychain files keeps the
// old files byte for byte when it cannot finish, and says why.
#include "TinyTmpfs.h"

#include "config/SavedSettings.h"
#include "platform/FileWrite.h"
#include "sources/SourceListText.h"
#include "support/TempDirs.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString noSpace = QStringLiteral("No space left on device");

struct Outcome {
    bool ok = false;
    QString error;
};

Outcome runProgram(const QString& program, const QStringList& arguments,
                   const QByteArray& input = QByteArray()) {
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QString::fromUtf8(process.readAllStandardError())};
}

Outcome runSecurity(const QByteArray& commandLine) {
    return runProgram(QStringLiteral(ORBEL_SECURITY_TOOL), {QStringLiteral("-i")},
                      commandLine + '\n');
}

QString saasList() {
    return sourceListBase64({{"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"}});
}

Outcome runConfigTool(const QString& dir, const QString& client) {
    return runProgram(QStringLiteral(ORBEL_CONFIG_TOOL),
                      {"write", "--client-code", client, "--username", "svc", "--sources-b64",
                       saasList(), "--config", dir + "/full-config.json", "--env",
                       dir + "/full-last.env"});
}

// The files of a folder with their contents, hidden ones included.
QMap<QString, QByteArray> snapshot(const QString& dir) {
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info :
         QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (info.fileName() != QLatin1String(".filler"))
            files.insert(info.fileName(), readAllBytes(info.filePath()));
    return files;
}

} // namespace

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNotMounted().toStdString();
    }
    QString dir() const { return disk.path(); }

    TempMachine machine;
    TinyTmpfs disk{machine.path() + "/disk"};
};

// Each writer puts a first version in place, the disk fills up, and the second
// version fails: the first stays byte for byte, no temporary file is left
// behind, and the failure names the system's error. Writers of two files get
// one free block, room for the first file but not the second; the keychain
// gets one for its lock file.
TEST_F(FullDisk, EveryWriterKeepsTheOldFilesAndReportsTheError) {
    const QString keychain = dir() + "/System.keychain";
    const struct {
        const char* name;
        int spareBlocks;
        bool usesKeychainStandIn;
        std::function<Outcome(int version)> write;
    } writers[] = {
        {"one file", 0, false,
         [this](int version) {
             Outcome o;
             o.ok = writeTextFileAtomically(dir() + "/full-last.env",
                                            QStringLiteral("CLIENT_CODE='V%1'").arg(version),
                                            &o.error);
             return o;
         }},
        {"a pair", 1, false,
         [this](int version) {
             Outcome o;
             o.ok = writeFilesAtomically(
                 {FileToWrite{dir() + "/full-last.env", QByteArray("env ") + char('0' + version)},
                  FileToWrite{dir() + "/full-config.json",
                              QByteArray("config ") + char('0' + version)}},
                 &o.error);
             return o;
         }},
        {"the config tool", 1, false,
         [this](int version) {
             return runConfigTool(dir(),
                                  version == 1 ? QStringLiteral("abc") : QStringLiteral("xyz"));
         }},
        // (Its lock takes no space: a full disk stops the keychain's own write.)
        {"the keychain stand-in", 0, true,
         [keychain](int version) {
             return runSecurity("add-generic-password -U -a acct" + QByteArray::number(version) +
                                " -s svc -w not-a-real-secret " + keychain.toUtf8());
         }},
    };
    const bool haveKeychainStandIn = !QStringLiteral(ORBEL_SECURITY_TOOL).isEmpty();
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        if (writer.usesKeychainStandIn && !haveKeychainStandIn)
            continue; // the keychain stand-in is not built on this OS
        for (const QString& name : QDir(dir()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir() + "/" + name);
        const Outcome first = writer.write(1);
        ASSERT_TRUE(first.ok) << first.error.toStdString();
        const QMap<QString, QByteArray> before = snapshot(dir());
        ASSERT_FALSE(before.isEmpty());

        disk.fill(writer.spareBlocks);
        const Outcome second = writer.write(2);
        EXPECT_FALSE(second.ok);
        EXPECT_TRUE(second.error.contains(noSpace)) << second.error.toStdString();
        EXPECT_EQ(snapshot(dir()), before);
        EXPECT_FALSE(second.error.contains("not-a-real-secret"));
    }
    // The keychain still answers with its old item.
    if (haveKeychainStandIn) {
        EXPECT_TRUE(
            runSecurity("find-generic-password -a acct1 -s svc -w " + keychain.toUtf8()).ok);
    }
}

TEST(FileWrite, APairIsWrittenWholeOrNotAtAll) {
    TempMachine machine;
    const QString dir = machine.root();
    const QString env = machine.write(dir + "/full-last.env", "old env");
    const QString config = machine.write(dir + "/full-config.json", "old config");
    auto pair = [&](const QString& configPath) {
        return QList<FileToWrite>{{env, "new env"}, {configPath, "new config"}};
    };

    // A folder at the second target: found before anything is replaced.
    QString error;
    const QString folder = dir + "/folder.json";
    QDir().mkpath(folder);
    EXPECT_FALSE(writeFilesAtomically(pair(folder), &error));
    EXPECT_EQ(error, "Could not write \"" + folder + "\": Is a directory");
    EXPECT_EQ(readAllBytes(env), "old env");

    // A missing folder for the second target.
    const QString nowhere = dir + "/missing/full-config.json";
    EXPECT_FALSE(writeFilesAtomically(pair(nowhere), &error));
    EXPECT_EQ(error, "Could not write \"" + nowhere + "\": No such file or directory");
    EXPECT_EQ(readAllBytes(env), "old env");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"full-config.json", "full-last.env"}));

    EXPECT_TRUE(writeFilesAtomically(pair(config), &error)) << error.toStdString();
    EXPECT_EQ(readAllBytes(env), "new env");
    EXPECT_EQ(readAllBytes(config), "new config");
}

TEST(FileWrite, ModesOfNewAndReplacedFiles) {
    TempMachine machine;
    const QString shared = machine.write(machine.root() + "/shared", "old");
    ::chmod(QFile::encodeName(shared).constData(), 0640);
    const QString secret = machine.write(machine.root() + "/secret", "old");
    ::chmod(QFile::encodeName(secret).constData(), 0644);
    ASSERT_TRUE(writeFilesAtomically({{shared, "new"}, {secret, "new", /*privateToOwner=*/true}}));
    auto mode = [](const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(shared), 0640u);
    EXPECT_EQ(mode(secret), 0600u);
}
