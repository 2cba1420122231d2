#include "collector/CollectorPaths.h"
#include "collector/Spool.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(CollectorSpool, KeepsAtMostTheBoundDroppingTheOldest) {
    QTemporaryDir dir;
    Spool spool(dir.filePath("spool/inner"), 3);
    QStringList added;
    int droppedTotal = 0;
    for (int n = 0; n < 5; ++n) {
        QString error;
        int dropped = 0;
        added << spool.add(QByteArray::number(n), &error, &dropped);
        ASSERT_FALSE(added.last().isEmpty()) << error.toStdString();
        droppedTotal += dropped;
    }
    EXPECT_EQ(droppedTotal, 2);
    EXPECT_EQ(spool.pending(), added.mid(2)) << "oldest first, the two oldest gone";
    // Owner bits, group and others: the folder is its owner's alone.
    EXPECT_EQ(QFileInfo(dir.filePath("spool/inner")).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(spool.remove(added.at(2)));
    EXPECT_EQ(spool.pending(), added.mid(3));
}

TEST(CollectorSpool, AFolderThatCannotBeMadeIsReported) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    Spool spool(dir.filePath("file/spool"), 3);
    QString error;
    int dropped = 0;
    EXPECT_TRUE(spool.add("x", &error, &dropped).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(CollectorSpool, MachineWideFolderForRootElseTheUsers) {
    const Paths paths = Paths::make("/r", "/h");
    const QProcessEnvironment none;
    EXPECT_EQ(collectorSpoolDir("/r", "/h", none, true), paths.machineSpoolDir);
    EXPECT_EQ(collectorSpoolDir("/r", "/h", none, false), paths.userSpoolDir);
    EXPECT_TRUE(paths.machineSpoolDir.startsWith("/r/"));
    EXPECT_TRUE(paths.userSpoolDir.startsWith("/h/"));
}

// The user's spool is where the application looks for it: both follow the
// state folder of the environment, an absolute one only.
TEST(CollectorSpool, UsersFolderFollowsTheStateFolderAsTheApplicationsDoes) {
    const struct {
        const char* stateHome; // nullptr: unset
        bool followed;
    } cases[] = {{"/xdg/state", true}, {"", false}, {"relative/state", false}, {nullptr, false}};
    for (const auto& c : cases) {
        QProcessEnvironment variables;
        if (c.stateHome)
            variables.insert("XDG_STATE_HOME", c.stateHome);
        const QString spool = collectorSpoolDir("/r", "/h", variables, false);
        EXPECT_EQ(spool,
                  Paths::make("/r", UserFolders::fromVariables("/h", variables)).userSpoolDir);
        // (On macOS the user's files are under Library, whatever the variable.)
        const bool usesStateFolder =
            Paths::make("/r", "/h")
                .userSpoolDir.startsWith(UserFolders::defaultsFor("/h").state + "/");
        EXPECT_EQ(spool.startsWith("/xdg/state/"), c.followed && usesStateFolder)
            << spool.toStdString();
        // Root's spool is the machine's, whatever the variable.
        EXPECT_EQ(collectorSpoolDir("/r", "/h", variables, true),
                  Paths::make("/r", "/h").machineSpoolDir);
    }
}

// One run at a time delivers a spool's audits; the lock goes with its holder.
TEST(CollectorSpool, DeliveryLockIsHeldByOneHolderAtATime) {
    QTemporaryDir dir;
    {
        const SpoolDeliveryLock first(dir.path());
        EXPECT_EQ(first.state(), SpoolDeliveryLock::State::Held);
        const SpoolDeliveryLock second(dir.path());
        EXPECT_EQ(second.state(), SpoolDeliveryLock::State::Busy);
        EXPECT_EQ(QFileInfo(dir.filePath(".delivery.lock")).permissions() & 0x7077,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    EXPECT_EQ(SpoolDeliveryLock(dir.path()).state(), SpoolDeliveryLock::State::Held)
        << "released with its holder";
    const SpoolDeliveryLock missing(dir.filePath("missing"));
    EXPECT_EQ(missing.state(), SpoolDeliveryLock::State::Unwritable);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(CollectorSpool, AuditSetAsideIsKeptOutOfThePendingList) {
    QTemporaryDir dir;
    Spool spool(dir.path(), 3);
    QString error;
    int dropped = 0;
    const QString file = spool.add("audit", &error, &dropped);
    const QString aside = spool.setAside(file);
    EXPECT_EQ(QFileInfo(aside).fileName(), "rejected-" + QFileInfo(file).fileName());
    EXPECT_TRUE(QFileInfo::exists(aside));
    EXPECT_TRUE(spool.pending().isEmpty());
}
