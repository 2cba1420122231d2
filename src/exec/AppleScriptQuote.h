#pragma once

#include <QString>

// Makes an AppleScript string literal: backslashes doubled first, then double
// quotes escaped, the whole wrapped in double quotes. Line feeds pass as they are.
QString appleScriptQuote(const QString& text);

// The statement that runs a command text as root after an administrator has
// authorised it: "do shell script " + literal + " with administrator privileges".
QString administratorStatement(const QString& commandText);

// The part of a command shown in the output log: everything before the first
// " --bimcloud-pass" (which also stops it before " --bimcloud-pass-file"), so
// no secret option of the schedule helper, nor a secret file's path, is shown.
QString loggableCommand(const QString& command);

// The script that repairs the schedule helper from its template when needed
// and then runs it with the given argument text.
QString scheduleApplyScript(const QString& helperPath, const QString& templatePath,
                            const QString& helperArguments);
