#include "sources/MonitoredSource.h"

const QList<SourceType>& sourceTypes() {
    static const QList<SourceType> table = {
        {kBimcloudBasic, QStringLiteral("BIMcloud Basic"), QStringLiteral("BCB"),
         QStringLiteral("28000"), true, QStringLiteral("http"), false},
        {kBimcloudLocal, QStringLiteral("BIMcloud"), QStringLiteral("BC"), QStringLiteral("28000"),
         true, QStringLiteral("http"), false},
        {kBimcloudSaas, QStringLiteral("BIMcloud SaaS"), QStringLiteral("BC SaaS"),
         QStringLiteral("-"), false, QStringLiteral("https"), true},
    };
    return table;
}

const SourceType* findSourceType(const QString& key) {
    for (const SourceType& type : sourceTypes())
        if (type.key == key)
            return &type;
    return nullptr;
}

bool isLocalSourceType(const QString& key) {
    return key == kBimcloudBasic || key == kBimcloudLocal;
}

bool hasLocalSource(const QList<MonitoredSource>& sources) {
    for (const MonitoredSource& s : sources)
        if (isLocalSourceType(s.sourceType))
            return true;
    return false;
}

QString sourceTypeSummaryName(const QString& key) {
    const SourceType* type = findSourceType(key);
    return type ? type->summaryName : key;
}
