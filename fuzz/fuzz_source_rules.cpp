// URL normalisation, host extraction and validation on arbitrary text.
// (Normalising is not idempotent: "h/ /" trims, then loses one slash, and
// keeps the space before it; such a URL does not parse and is rejected.)
#include "FuzzInput.h"
#include "sources/SourceRules.h"
#include "sources/SourceSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    for (const SourceType& type : sourceTypes()) {
        const QString url = normalizeBaseURL(text, type.defaultScheme);
        fuzzCheck(url.isEmpty() || url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                      url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive),
                  "normalised url has a scheme");
        fuzzCheck(!url.endsWith(QLatin1Char('/')), "no trailing slash");

        for (const QString& candidate : {url, text}) {
            const MonitoredSource source{type.key, QStringLiteral("L"), candidate,
                                         type.defaultPort};
            const std::optional<QString> host = hostForSource(source);
            fuzzCheck(!host || !host->isEmpty(), "a host is never empty");
            const std::optional<QString> problem = sourceValidationProblem(source);
            fuzzCheck(host || problem, "no host, no acceptance");
            if (host && !problem)
                fuzzCheck(host->toLower().endsWith(saasTenantHostSuffix) == type.isSaasTenant,
                          "accepted host matches the kind of source");
        }
    }
    return 0;
}
