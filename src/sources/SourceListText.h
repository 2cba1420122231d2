#pragma once

#include "sources/MonitoredSource.h"

#include <functional>
#include <optional>

// One line per source, "source_type|instance_label|url|port", joined by "\n".
QString sourceListText(const QList<MonitoredSource>& sources);

// Parses source list text. On the first rejected line calls showError once
// with its message and returns nothing. Blank text gives an empty list.
std::optional<QList<MonitoredSource>>
parseSourceListText(const QString& text, const std::function<void(const QString&)>& showError);

// Standard Base64 (with padding, no line breaks) of the UTF-8 source list text.
QString sourceListBase64(const QList<MonitoredSource>& sources);
