#pragma once

#include <QString>

// Makes one single-quoted shell word of a value: every ' becomes '\'' and the
// whole is put between single quotes, so the shell passes it through literally.
QString shellQuote(const QString& value);
