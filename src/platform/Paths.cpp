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
                       joinPath(home, QStringLiteral(".local/state"))};
}

Paths Paths::make(const QString& root, const QString& home) {
    return make(root, UserFolders::defaultsFor(home));
}

namespace {

// An XDG base folder from its variable; a relative or empty value is ignored,
// as the XDG rules say.
QString xdgFolder(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : fallback;
}

} // namespace

Paths Paths::forThisUser() {
    UserFolders user = UserFolders::defaultsFor(QDir::homePath());
    user.config = xdgFolder("XDG_CONFIG_HOME", user.config);
    user.state = xdgFolder("XDG_STATE_HOME", user.state);
    return make(QStringLiteral("/"), user);
}
