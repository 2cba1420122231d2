#include "platform/Paths.h"

#include <QDir>

QString joinPath(const QString& base, const QString& component) {
    QString left = base;
    while (left.size() > 1 && left.endsWith(QLatin1Char('/')))
        left.chop(1);
    QString right = component;
    while (right.startsWith(QLatin1Char('/')))
        right.remove(0, 1);
    if (left.isEmpty())
        return right;
    if (left == QLatin1String("/"))
        return left + right;
    if (right.isEmpty())
        return left;
    return left + QLatin1Char('/') + right;
}

QString Paths::underRoot(const QString& absolute) const {
    return joinPath(root, absolute);
}

UserFolders UserFolders::defaultsFor(const QString& home) {
    return UserFolders{home, joinPath(home, QStringLiteral(".config")),
                       joinPath(home, QStringLiteral(".local/state")),
                       joinPath(home, QStringLiteral(".cache"))};
}

Paths Paths::make(const QString& root, const QString& home) {
    return make(root, UserFolders::defaultsFor(home));
}

UserFolders UserFolders::fromVariables(const QString& home, const QProcessEnvironment& variables) {
    UserFolders user = defaultsFor(home);
    // A relative or empty value is ignored.
    const auto xdg = [&variables](const char* name, QString* folder) {
        const QString value = variables.value(QLatin1String(name));
        if (QDir::isAbsolutePath(value))
            *folder = value;
    };
    xdg("XDG_CONFIG_HOME", &user.config);
    xdg("XDG_STATE_HOME", &user.state);
    xdg("XDG_CACHE_HOME", &user.cache);
    return user;
}

Paths Paths::forThisUser() {
    return make(
        QStringLiteral("/"),
        UserFolders::fromVariables(QDir::homePath(), QProcessEnvironment::systemEnvironment()));
}
