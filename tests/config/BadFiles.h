#pragma once

// Things that can stand at a configuration path instead of a regular file of
// a sane size, and how to put one there.

#include "platform/FileRead.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

enum class BadKind { Fifo, DevZero, Folder, JustOverTheCap, Huge };

struct BadFile {
    const char* name;
    BadKind kind;
};

inline const BadFile badFiles[] = {
    {"FIFO without a writer", BadKind::Fifo},
    {"symbolic link to /dev/zero", BadKind::DevZero},
    {"folder", BadKind::Folder},
    {"good content padded just over the cap", BadKind::JustOverTheCap},
    {"huge sparse file", BadKind::Huge},
};

// Puts the bad file at path; `content` starts a file that is too large.
inline void placeBadFile(BadKind kind, const QString& path, const QByteArray& content) {
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case BadKind::Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
    case BadKind::DevZero:
        ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
        break;
    case BadKind::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    case BadKind::JustOverTheCap:
    case BadKind::Huge: {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        if (kind == BadKind::JustOverTheCap)
            file.write(QByteArray(maxReadableFileBytes + 1 - content.size(), ' '));
        else
            ASSERT_TRUE(file.resize(qint64(64) << 30)); // 64 GiB, a hole after the content
        break;
    }
    }
}
