#pragma once

#include <QString>
#include <QStringList>

// Texts of prompts that more than one flow shows.
inline const QString clientDetailsTitle = QStringLiteral("Client org details");
inline const QStringList clientDetailsPlaceholders = {
    QStringLiteral("Client ID"), QStringLiteral("Number of BIMcloud Basic servers"),
    QStringLiteral("Number of BIMcloud servers"),
    QStringLiteral("Number of BIMcloud SaaS servers")};
inline const QString credentialsTitle = QStringLiteral("BIMcloud ZEVRA credentials");
inline const QString credentialsUserPlaceholder = QStringLiteral("BIMcloud ZEVRA username");
inline const QString credentialsPasswordPlaceholder = QStringLiteral("BIMcloud ZEVRA password");
inline const QString credentialsNote = QStringLiteral(
    "The ZEVRA user must be a Lead Architect on every monitored local BC / BCB server.");
inline const QString tokenPromptTitle = QStringLiteral("ZEVRA collector token");
