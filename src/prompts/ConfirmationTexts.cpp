#include "prompts/ConfirmationTexts.h"

QString setupIntroText() {
    const QStringList paragraphs = {
        QStringLiteral("This setup connects one Mac to one or more BIMcloud sources and sends "
                       "scheduled ZEVRA audits to the ORBEL portal."),
        QStringLiteral(
            "Supported collector host: Apple Silicon Mac running macOS 14 Sonoma or newer. The "
            "collector reaches BIMcloud over HTTPS (Management API; browser login for BIMcloud "
            "SaaS). The BIMcloud server's own OS does not matter. Self-hosted BIMcloud and "
            "BIMcloud Basic must expose the Management API at the entered URL and port. BIMcloud "
            "Basic 26 and newer are supported when the service account can log in and access "
            "project data."),
        QStringLiteral("Setup as scheduled first, then use Run Now to activate BIMcloud SaaS. Run "
                       "Now opens a browser for authentication with a valid Graphisoft ID that is "
                       "licensed for BIMcloud SaaS. Leave the browser window open; it will close "
                       "automatically."),
        QStringLiteral("If prompted, allow ORBEL ZEVRA to modify apps on your Mac."),
    };
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString sourceSummaryText(const QList<MonitoredSource>& sources) {
    QStringList entries;
    for (const MonitoredSource& source : sources) {
        const QString label = source.instanceCode == QLatin1String("-")
                                  ? QStringLiteral("(no label)")
                                  : source.instanceCode;
        const QString port = source.port == QLatin1String("-")
                                 ? QStringLiteral("no port")
                                 : QStringLiteral("port ") + source.port;
        entries.append(sourceTypeSummaryName(source.sourceType) + QStringLiteral(" / ") + label +
                       QLatin1Char('\n') + source.url + QStringLiteral(" / ") + port);
    }
    return QStringLiteral("Check that each source is matched to the correct URL before "
                          "continuing.\n\n") +
           entries.join(QStringLiteral("\n\n"));
}

QString reachabilityWarningsText(const QStringList& warnings) {
    return QStringLiteral("The following endpoints did not accept a quick connection check:\n\n") +
           warnings.join(QLatin1Char('\n')) +
           QStringLiteral("\n\nIf these servers open normally in a browser, this may be transient "
                          "and you can continue. Otherwise cancel and correct the URL, protocol, "
                          "or port.");
}
