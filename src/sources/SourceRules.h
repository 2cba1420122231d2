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

// The host of the source's URL as written (letter case and IPv4 shorthand
// kept), or nothing when the URL has none.
std::optional<QString> hostForSource(const MonitoredSource& source);

// Why a source is not acceptable (the text of the validation notice), or
// nothing when it is acceptable: no field may hold "|" or a line break, and
// the host must suit the type.
std::optional<QString> sourceValidationProblem(const MonitoredSource& source);
