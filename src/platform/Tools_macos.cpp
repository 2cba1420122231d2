#include "platform/Tools.h"

#include <pwd.h>
#include <unistd.h>

// The administrator check asks the directory service whether this user is a
// member of the admin group, the accounts macOS lets authorise as an
// administrator.
Tools Tools::forThisSystem() {
    Tools tools{
        QStringLiteral("/bin/bash"),
        QStringLiteral("/usr/bin/osascript"),
        QStringLiteral("/usr/bin/nc"),
        QStringLiteral("/usr/bin/security"),
        {},
    };
    if (geteuid() != 0) {
        if (const passwd* user = getpwuid(getuid()))
            tools.administratorCheck = {
                QStringLiteral("/usr/sbin/dseditgroup"), QStringLiteral("-o"),
                QStringLiteral("checkmember"),           QStringLiteral("-m"),
                QString::fromLocal8Bit(user->pw_name),   QStringLiteral("admin")};
    }
    return tools;
}

QString Tools::securityInCommands() const {
    return QStringLiteral("security");
}

// dseditgroup -o checkmember: 0 for a member; another status when the user is
// not a member (or cannot be found).
AdministratorRights Tools::administratorRightsOf(int exitStatus) {
    return exitStatus == 0 ? AdministratorRights::Can : AdministratorRights::Cannot;
}
