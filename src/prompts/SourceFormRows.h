#pragma once

#include "sources/MonitoredSource.h"

#include <optional>

// For each row spec, the configured source that pre-fills it: the k-th row of a
// type gets the k-th initial source of the same type, or nothing.
QList<std::optional<MonitoredSource>> prefillSourcesForRows(const QList<SourcePromptSpec>& specs,
                                                            const QList<MonitoredSource>& initial);

// The source a confirmed row stands for, from its fields as typed: label
// trimmed ("-" when empty), URL normalised with the type's default scheme,
// port trimmed or the row's default port ("-" always for SaaS). Nothing when the
// URL is empty. The source is not validated here.
std::optional<MonitoredSource> sourceFromRow(const SourcePromptSpec& spec, const QString& label,
                                             const QString& url, const QString& port);
