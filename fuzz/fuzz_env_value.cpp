// The saved settings reader on arbitrary files, and the writer's quoting:
// any value without a line break, written by savedSettingsText, comes back
// exactly from envValue.
#include "FuzzInput.h"
#include "config/SavedSettings.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    const QString path = writeFuzzFile(bytes);
    const QStringList keys = {QStringLiteral("CLIENT_CODE"), QStringLiteral("BIMCLOUD_USER"),
                              QStringLiteral("K"), QString()};
    for (const QString& key : keys)
        envValue(path, key);

    QString value = QString::fromUtf8(bytes);
    for (QChar& c : value) {
        const char16_t u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    const MonitoredSource source{QStringLiteral("bimcloud_local"), value, value, value};
    const QString written = writeFuzzFile(savedSettingsText(value, value, {source}).toUtf8());
    fuzzCheck(envValue(written, QStringLiteral("BIMCLOUD_USER")) == value, "user read back");
    fuzzCheck(envValue(written, QStringLiteral("INSTANCE_CODE")) == value, "label read back");
    fuzzCheck(envValue(written, QStringLiteral("CLIENT_CODE")) == value, "client code read back");
    return 0;
}
