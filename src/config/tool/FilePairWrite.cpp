#include "config/tool/FilePairWrite.h"

#include <QSaveFile>

#include <array>

namespace {

bool stage(QSaveFile& file, const QString& text, QString* error) {
    const QByteArray bytes = text.toUtf8();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        return true;
    *error = QStringLiteral("could not write \"%1\": %2").arg(file.fileName(), file.errorString());
    return false;
}

} // namespace

bool writeFilePair(const QString& firstPath, const QString& firstText, const QString& secondPath,
                   const QString& secondText, QString* error) {
    QSaveFile first(firstPath);
    QSaveFile second(secondPath);
    if (!stage(first, firstText, error) || !stage(second, secondText, error)) {
        first.cancelWriting();
        second.cancelWriting();
        return false;
    }
    for (QSaveFile* file : std::array{&first, &second}) {
        if (!file->commit()) {
            *error = QStringLiteral("could not write \"%1\": %2")
                         .arg(file->fileName(), file->errorString());
            return false;
        }
    }
    return true;
}
