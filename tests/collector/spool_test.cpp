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
    EXPECT_EQ(collectorSpoolDir("/r", "/h", true), paths.machineSpoolDir);
    EXPECT_EQ(collectorSpoolDir("/r", "/h", false), paths.userSpoolDir);
    EXPECT_TRUE(paths.machineSpoolDir.startsWith("/r/"));
    EXPECT_TRUE(paths.userSpoolDir.startsWith("/h/"));
}
