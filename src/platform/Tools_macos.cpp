#include "platform/Tools.h"

Tools Tools::forThisSystem() {
    return Tools{
        QStringLiteral("/bin/bash"),
        QStringLiteral("/usr/bin/osascript"),
        QStringLiteral("/usr/bin/nc"),
        QStringLiteral("/usr/bin/security"),
    };
}

QString Tools::securityInCommands() const {
    return QStringLiteral("security");
}
