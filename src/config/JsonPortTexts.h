#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The text of each "port" number of the "sources" array of a collector
// configuration document, exactly as written, by the element's index. A JSON
// number type rounds large values ("1e+20"); this keeps the digits. Call it
// only for a document that parses as JSON; elements whose port is not a
// number are missing from the result.
QHash<qsizetype, QString> writtenSourcePortNumbers(const QByteArray& json);
