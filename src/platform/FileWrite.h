#pragma once

#include <QString>

// Writes text whole, as UTF-8, atomically: a complete new file replaces the
// old one, or the old one stays. On failure returns false and sets *error to a
// readable description.
bool writeTextFileAtomically(const QString& path, const QString& text, QString* error = nullptr,
                             bool privateToOwner = false);

// Reads a whole file as UTF-8 text; false when it cannot be read.
bool readTextFile(const QString& path, QString* text);
