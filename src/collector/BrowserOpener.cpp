/*
 * Rejects a page that is not an absolute URL, then launches the opener detached. The fully encoded
 * URL is its single argument, it gets the stored environment, and its standard streams go to the
 * null device.
 */
#include "collector/BrowserOpener.h"

#include <QFileInfo>
#include <QProcess>

BrowserOpener::BrowserOpener(QString opener, const QProcessEnvironment& environment)
    : opener_(std::move(opener)), environment_(environment) {}

bool BrowserOpener::open(const QUrl& page, QString* error) const {
    if (!page.isValid() || page.isRelative()) {
        *error = QStringLiteral("the sign-in page's address is not a full URL");
        return false;
    }
    const QFileInfo opener(opener_);
    // Only an absolute path to an executable regular file passes; anything else is reported with
    // that path before any process is started.
    if (!opener.isAbsolute() || !opener.isFile() || !opener.isExecutable()) {
        *error = QStringLiteral("no browser opener at %1").arg(opener_);
        return false;
    }
    QProcess process;
    process.setProgram(opener_);
    process.setArguments({page.toString(QUrl::FullyEncoded)});
    process.setProcessEnvironment(environment_);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        *error = QStringLiteral("the browser opener %1 could not be started").arg(opener_);
        return false;
    }
    return true;
}
