#include "config/TinyTmpfs.h"
#include "log/LogStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// The disk that holds the text's file fills up in the middle of a flood: the
// text moves to memory with nothing lost, torn or doubled.
TEST(LogStoreTest, AFullDiskMovesTheTextToMemoryWhole) {
    QTemporaryDir dir;
    TinyTmpfs disk(dir.path() + "/disk", "size=256k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNotMounted().toStdString();
    LogStore store(disk.path());
    ASSERT_TRUE(store.inFile());
    QByteArray text;
    for (int i = 0; text.size() < 1'000'000; ++i)
        text += "line " + QByteArray::number(i) + " " + QByteArray(i % 90, 'x') + '\n';
    for (qsizetype at = 0; at < text.size(); at += 30'011)
        store.append(
            QByteArrayView(text).sliced(at, std::min<qsizetype>(30'011, text.size() - at)));
    EXPECT_FALSE(store.inFile());
    ASSERT_EQ(store.size(), text.size());
    EXPECT_TRUE(store.all() == text);
    EXPECT_EQ(store.lineCount(), text.count('\n') + 1);
    EXPECT_EQ(store.lineStart(store.lineCount() - 1), text.size());
}
