#pragma once

#include <QStringList>

// Splits text into lines at every line-break character: line feed, vertical
// tab, form feed, carriage return, U+0085, U+2028 and U+2029. A carriage
// return directly followed by a line feed is one break, so text with Windows
// line ends numbers its lines as it shows them. Blank pieces are kept.
QStringList splitAtLineBreaks(const QString& text);
