#include "TinyTmpfs.h"

#include <QDir>

TinyTmpfs::TinyTmpfs(const QString& mountPoint, const char*) : path_(mountPoint) {
    QDir().mkpath(path_);
    why_ = QStringLiteral("a tiny tmpfs for a full disk is only mounted on Linux");
}

TinyTmpfs::~TinyTmpfs() = default;

void TinyTmpfs::fill(int) const {}
