#include "platform/Tools.h"

#include "exec/ShellQuote.h"

// Linux has neither osascript nor a netcat with -G nor security: the product
// installs small stand-ins of its own that speak the same command lines, in
// its own folder (ORBEL_LIBEXECDIR, from the build) and never on the PATH.
Tools Tools::forThisSystem() {
    return Tools{
        QStringLiteral("/bin/bash"),
        QStringLiteral(ORBEL_LIBEXECDIR "/osascript"),
        QStringLiteral(ORBEL_LIBEXECDIR "/nc"),
        QStringLiteral(ORBEL_LIBEXECDIR "/security"),
    };
}

QString Tools::securityInCommands() const {
    return shellQuote(security);
}
