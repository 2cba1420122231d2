#pragma once

#include "sources/MonitoredSource.h"

#include <QString>
#include <QStringList>

// The introduction shown before a full setup: four paragraphs, one empty line
// between each pair, no line feed at the end.
QString setupIntroText();

// The summary's informative text: a fixed line, an empty line, then one
// two-line entry per source with an empty line between entries.
QString sourceSummaryText(const QList<MonitoredSource>& sources);

// The warning's informative text around the given warning lines.
QString reachabilityWarningsText(const QStringList& warnings);
