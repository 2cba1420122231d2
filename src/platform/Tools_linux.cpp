#include "platform/Tools.h"

// Linux has neither osascript nor a netcat with -G nor security: the product
// installs small stand-ins of its own that speak the same command lines.
Tools Tools::forThisSystem() {
    return Tools{
        QStringLiteral("/bin/bash"),
        QStringLiteral("/usr/local/libexec/orbel-zevra/osascript"),
        QStringLiteral("/usr/local/libexec/orbel-zevra/nc"),
        QStringLiteral("/usr/local/bin/security"),
    };
}
