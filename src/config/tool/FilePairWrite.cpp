#include "config/tool/FilePairWrite.h"

#include "platform/FileWrite.h"

bool writeFilePair(const QString& firstPath, const QString& firstText, const QString& secondPath,
                   const QString& secondText, QString* error) {
    return writeFilesAtomically(
        {FileToWrite{firstPath, firstText.toUtf8()}, FileToWrite{secondPath, secondText.toUtf8()}},
        error);
}
