#pragma once

#include <QString>

// Writes two files whole, as UTF-8, each atomically. Both new contents are
// written to temporary files beside their targets first, so a folder that is
// missing or not writable leaves both targets untouched; only then are the two
// put in place. On failure returns false and sets *error.
bool writeFilePair(const QString& firstPath, const QString& firstText, const QString& secondPath,
                   const QString& secondText, QString* error);
