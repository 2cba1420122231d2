#include "exec/SecretHandoff.h"
#include "support/TempDirs.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat statOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

} // namespace

// Each secret in a new 0600 file of this user, holding exactly its bytes, in a
// fresh 0700 folder; remove() takes the folder with whatever is left in it.
TEST(SecretHandoff, WritesEachSecretExactlyIntoPrivateFilesAndRemovesThemAll) {
    QTemporaryDir temp;
    const QByteArray password = QString::fromUtf8("p\u00e9 'q' \"x\" $HOME \\").toUtf8();
    QString error;
    std::unique_ptr<SecretHandoff> handoff = SecretHandoff::create(
        temp.path(), {{"bimcloud-pass", password}, {"collector-token", "tok"}, {"empty", ""}},
        &error);
    ASSERT_TRUE(handoff) << error.toStdString();
    const QString folder = handoff->folder();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("orbel-zevra-handoff."));
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QDir(temp.path()).absolutePath());
    const struct stat dir = statOf(folder);
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_EQ(dir.st_uid, ::getuid());
    for (const auto& [name, value] :
         {std::pair{"bimcloud-pass", password}, std::pair{"collector-token", QByteArray("tok")},
          std::pair{"empty", QByteArray()}}) {
        SCOPED_TRACE(name);
        const struct stat file = statOf(handoff->filePath(name));
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        EXPECT_EQ(file.st_uid, ::getuid());
        EXPECT_TRUE(readAllBytes(handoff->filePath(name)) == value); // no line feed added
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);

    // What the helper may have left, a link included, goes with the folder;
    // the link's target stays.
    const QString target = temp.path() + "/target";
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, folder + "/link"));
    handoff->remove();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(target));
    handoff->remove(); // a second time: nothing to do
}

// A step that fails says which and why, and leaves nothing behind.
TEST(SecretHandoff, AFailedStepNamesItselfAndLeavesNothing) {
    QTemporaryDir temp;
    QString error;
    EXPECT_FALSE(SecretHandoff::create(temp.path() + "/missing", {{"a", "x"}}, &error));
    EXPECT_EQ(error, "Cannot create a private folder for the schedule helper's secrets in " +
                         temp.path() + "/missing: No such file or directory");

    // A file that is there already is never written through (O_EXCL).
    EXPECT_FALSE(SecretHandoff::create(temp.path(), {{"a", "x"}, {"a", "y"}}, &error));
    EXPECT_TRUE(error.startsWith("Cannot write the schedule helper's secret file " + temp.path() +
                                 "/orbel-zevra-handoff."))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith("/a: File exists")) << error.toStdString();
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}
