#include "ScenarioKeys.h"

#include <QJsonArray>
#include <QStringList>

namespace {

// The keys that Sandbox::populate and ScenarioRunner read.
const QStringList topLevelKeys = {QStringLiteral("files"),
                                  QStringLiteral("executables"),
                                  QStringLiteral("keychain"),
                                  QStringLiteral("listen"),
                                  QStringLiteral("steps"),
                                  QStringLiteral("administrator"),
                                  QStringLiteral("scheduler_running")};
const QStringList keychainKeys = {QStringLiteral("login"), QStringLiteral("system")};
const QStringList keychainItemKeys = {QStringLiteral("service"), QStringLiteral("account"),
                                      QStringLiteral("secret")};
const QStringList stepKeys = {QStringLiteral("press"),      QStringLiteral("alert"),
                              QStringLiteral("fields"),     QStringLiteral("text"),
                              QStringLiteral("while_open"), QStringLiteral("wait"),
                              QStringLiteral("idle"),       QStringLiteral("menu")};

// The first key of the object that is not known, or nothing.
QString firstUnknown(const QJsonObject& object, const QStringList& known) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!known.contains(it.key()))
            return it.key();
    return QString();
}

QString unknownKey(const QString& key, const QString& where) {
    return QStringLiteral("unknown key \"%1\" %2").arg(key, where);
}

} // namespace

QString unknownScenarioKey(const QJsonObject& scenario) {
    if (const QString key = firstUnknown(scenario, topLevelKeys); !key.isEmpty())
        return unknownKey(key, QStringLiteral("at the top level"));

    const QJsonObject keychain = scenario.value(QLatin1String("keychain")).toObject();
    if (const QString key = firstUnknown(keychain, keychainKeys); !key.isEmpty())
        return unknownKey(key, QStringLiteral("in \"keychain\""));
    for (const QString& which : keychainKeys) {
        const QJsonArray items = keychain.value(which).toArray();
        for (qsizetype i = 0; i < items.size(); ++i)
            if (const QString key = firstUnknown(items.at(i).toObject(), keychainItemKeys);
                !key.isEmpty())
                return unknownKey(key,
                                  QStringLiteral("in keychain \"%1\" item %2").arg(which).arg(i));
    }

    const QJsonArray steps = scenario.value(QLatin1String("steps")).toArray();
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (const QString key = firstUnknown(steps.at(i).toObject(), stepKeys); !key.isEmpty())
            return unknownKey(key, QStringLiteral("in step %1").arg(i));
    return QString();
}
