#pragma once

#include "sources/MonitoredSource.h"

#include <optional>

// Rows of the sources form: all BIMcloud Basic rows, then self-hosted, then
// SaaS. A count below 1 adds no rows.
QList<SourcePromptSpec> buildSourcePromptSpecs(int bcbCount, int bcCount, int bcsCount);

// Trims, drops trailing slashes, and puts defaultScheme + "://" in front unless
// the text already starts with http:// or https:// (any letter case). Empty
// stays empty.
QString normalizeBaseURL(const QString& text, const QString& defaultScheme);

// The host of the source's URL as written (letter case kept), or nothing.
std::optional<QString> hostForSource(const MonitoredSource& source);

// Why a source is not acceptable for its type (the text of the validation
// notice), or nothing when it is acceptable.
std::optional<QString> sourceValidationProblem(const MonitoredSource& source);
