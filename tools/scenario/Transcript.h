#pragma once

#include <QJsonObject>

// One JSON object per line on standard output, flushed as it is written.
void writeTranscriptLine(const QJsonObject& line);
