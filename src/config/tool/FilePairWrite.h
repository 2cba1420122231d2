#pragma once

#include <QString>

// Writes two files whole, as UTF-8, both or neither (writeFilesAtomically):
// a missing or unwritable folder, a full disk or a folder at a target leaves
// both old files untouched. On failure returns false and sets *error, ending
// with the system's text of the error.
bool writeFilePair(const QString& firstPath, const QString& firstText, const QString& secondPath,
                   const QString& secondText, QString* error);
