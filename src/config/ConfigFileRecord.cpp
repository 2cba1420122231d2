#include "config/ConfigFileRecord.h"

#include "config/JsonPortTexts.h"
#include "platform/FileRead.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void readField(const QJsonObject& object, ConfigField& field) {
    field.value = object.value(field.key);
}

ConfigFileSource sourceOf(const QJsonValue& element) {
    ConfigFileSource source;
    if (!element.isObject())
        return source;
    const QJsonObject object = element.toObject();
    source.isObject = true;
    for (ConfigField* field : {&source.sourceType, &source.clientCode, &source.instanceCode,
                               &source.url, &source.port, &source.username, &source.passwordEnv})
        readField(object, *field);
    return source;
}

// The digits of the number ports, found only when there is one.
void readPortDigits(const QByteArray& json, QList<ConfigFileSource>& sources) {
    bool anyNumber = false;
    for (const ConfigFileSource& source : sources)
        anyNumber = anyNumber || source.port.value.isDouble();
    if (!anyNumber)
        return;
    const QHash<qsizetype, QString> digits = writtenSourcePortNumbers(json);
    for (qsizetype index = 0; index < sources.size(); ++index)
        if (sources[index].port.value.isDouble())
            sources[index].portDigits = digits.value(index);
}

} // namespace

QString ConfigFileSource::instanceLabel() const {
    const QString label = instanceCode.trimmed();
    return label.isEmpty() ? QStringLiteral("-") : label;
}

ConfigFileRecord parseConfigFile(const QByteArray& json) {
    ConfigFileRecord record;
    const QJsonDocument document = QJsonDocument::fromJson(json, &record.parseError);
    if (record.parseError.error != QJsonParseError::NoError || !document.isObject())
        return record;
    record.isObject = true;
    const QJsonObject top = document.object();

    const QJsonValue ingest = top.value(ConfigKey::ingest);
    record.ingestIsObject = ingest.isObject();
    readField(ingest.toObject(), record.endpoint);
    readField(ingest.toObject(), record.tokenEnv);

    const QJsonValue sources = top.value(ConfigKey::sources);
    record.sourcesIsArray = sources.isArray();
    for (const QJsonValue element : sources.toArray())
        record.sources.append(sourceOf(element));
    readPortDigits(json, record.sources);
    return record;
}

std::optional<ConfigFileRecord> readConfigFile(const QString& path, QString* whyNot) {
    const std::optional<QByteArray> bytes = readRegularFile(path, maxReadableFileBytes, whyNot);
    if (!bytes)
        return std::nullopt;
    return parseConfigFile(*bytes);
}
