#pragma once

#include <QString>

// The quoting of values in the files that install the scheduled collector,
// each for the reader of its file.

// (A shell word is platform/ShellQuote's shellQuote.)

// One double-quoted word of a systemd unit line: backslash and double quote
// escaped by a backslash, % and $ doubled (no specifier or variable expansion).
QString systemdWord(const QString& text);

// Text of an XML element: &, < and > as entities.
QString xmlText(const QString& text);

// A command of a crontab line: cron turns an unescaped % into a line break,
// so each % is escaped by a backslash.
QString cronCommand(const QString& text);

// A path as newsyslog's pattern (flag G): newsyslog splits a rule's fields at
// whitespace, with no quoting, so every byte of the UTF-8 path but a letter, a
// digit and "/", ".", "_", "-" stands as "?" ("ORBEL?ZEVRA?Collector").
QString newsyslogPattern(const QString& path);

// A number of seconds in words: "30 minutes", "1 minute", "90 s".
QString durationText(int seconds);
