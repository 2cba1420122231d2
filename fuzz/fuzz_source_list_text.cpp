// The source list text parser on arbitrary text: it never crashes, reports
// exactly one problem on rejection, accepts only valid sources, and what it
// accepts is written and parsed back unchanged.
#include "FuzzInput.h"
#include "sources/SourceListText.h"
#include "sources/SourceRules.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    QStringList notices;
    const auto record = [&notices](const QString& message) { notices << message; };
    const std::optional<QList<MonitoredSource>> sources = parseSourceListText(text, record);
    if (!sources) {
        fuzzCheck(notices.size() == 1 && !notices.first().isEmpty(), "one notice on rejection");
        return 0;
    }
    fuzzCheck(notices.isEmpty(), "no notice on success");
    for (const MonitoredSource& s : *sources) {
        const SourceType* type = findSourceType(s.sourceType);
        fuzzCheck(type != nullptr, "known type");
        fuzzCheck(!s.instanceCode.isEmpty() && !s.url.isEmpty() && !s.port.isEmpty(),
                  "no empty field");
        fuzzCheck((s.port == QLatin1String("-")) == !type->usesPort,
                  "port placeholder only for SaaS");
        fuzzCheck(normalizeBaseURL(s.url, type->defaultScheme) == s.url, "url already normalised");
        fuzzCheck(!sourceValidationProblem(s), "accepted source is valid");
    }
    QStringList again;
    const auto reparsed =
        parseSourceListText(sourceListText(*sources), [&again](const QString& m) { again << m; });
    fuzzCheck(again.isEmpty() && reparsed == sources, "written list parses back unchanged");
    fuzzCheck(QString::fromUtf8(QByteArray::fromBase64(sourceListBase64(*sources).toLatin1())) ==
                  sourceListText(*sources),
              "Base64 decodes to the text");
    return 0;
}
