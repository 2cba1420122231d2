// The collector configuration reader on arbitrary files: it never crashes,
// returns only sources with a type, a URL, a label and a port, and whatever it
// returns the writer turns into a document it reads back whole.
#include "FuzzInput.h"
#include "config/CollectorConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = writeFuzzFile(fuzzBytes(data, size));
    const QList<MonitoredSource> sources = loadMonitoredSources(path);
    configContainsLocalSource(path);
    configContainsHttpsIngest(path);
    for (const MonitoredSource& s : sources)
        fuzzCheck(!s.sourceType.isEmpty() && !s.url.isEmpty() && !s.instanceCode.isEmpty() &&
                      !s.port.isEmpty(),
                  "no empty field");
    if (sources.isEmpty())
        return 0;

    // The first rewrite may settle text the writer cannot keep (a lone
    // surrogate, a "-" port of a local type); from then on it is a fixed point.
    const QString first = collectorConfigText(QStringLiteral("FUZZ"), QStringLiteral("u"), sources);
    const QList<MonitoredSource> once = loadMonitoredSources(writeFuzzFile(first.toUtf8()));
    fuzzCheck(once.size() == sources.size(), "written document reads back whole");
    const QString second = collectorConfigText(QStringLiteral("FUZZ"), QStringLiteral("u"), once);
    fuzzCheck(loadMonitoredSources(writeFuzzFile(second.toUtf8())) == once,
              "written document reads back unchanged");
    return 0;
}
