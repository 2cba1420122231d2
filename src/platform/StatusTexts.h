#pragma once

#include <QString>

// The texts of the status line.
namespace status {

inline const QString ready = QStringLiteral("Ready.");
inline const QString preparing = QStringLiteral("Preparing…");
inline const QString running = QStringLiteral("Running…");
inline const QString done = QStringLiteral("Done.");
inline const QString failed = QStringLiteral("Failed.");
inline const QString cancelled = QStringLiteral("Cancelled.");

} // namespace status
