#include "platform/Tools.h"

#include "platform/ShellQuote.h"

#include <unistd.h>

// Linux has neither osascript nor a netcat with -G nor security: the product
// installs small helper programs of its own (src/helpers) that speak the same
// command lines, in its own folder (ORBEL_LIBEXECDIR, from the build) and never
// on the PATH.
// The administrator check is a program of ours too: it asks polkit about the
// product's own action for itself.
Tools Tools::forThisSystem() {
    Tools tools{
        QStringLiteral("/bin/bash"),
        QStringLiteral(ORBEL_LIBEXECDIR "/osascript"),
        QStringLiteral(ORBEL_LIBEXECDIR "/nc"),
        QStringLiteral(ORBEL_LIBEXECDIR "/security"),
        {},
    };
    if (geteuid() != 0)
        tools.administratorCheck = {QStringLiteral(ORBEL_LIBEXECDIR "/orbel-zevra-admin-check")};
    return tools;
}

QString Tools::securityInCommands() const {
    return shellQuote(security);
}

// orbel-zevra-admin-check: 0 can, 1 cannot, 2 (or anything else) cannot say.
AdministratorRights Tools::administratorRightsOf(int exitStatus) {
    if (exitStatus == 0)
        return AdministratorRights::Can;
    if (exitStatus == 1)
        return AdministratorRights::Cannot;
    return AdministratorRights::Unknown;
}
