#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The one AppleScript statement the product's runner accepts:
//
//   do shell script "<command text>" with administrator privileges
//
// The string literal is decoded as AppleScript does: \\ is a backslash, \" a
// double quote, \n \t \r a line feed, tab and carriage return; any other
// backslash escape, text after the literal or a missing part is an error.
// Works on bytes, so the command text comes back exactly as it was quoted.
std::optional<QByteArray> commandTextOfStatement(const QByteArray& statement, QString* error);

// The command text from the runner's arguments (program name excluded):
// exactly "-e" and one statement.
std::optional<QByteArray> commandTextOfArguments(const QList<QByteArray>& arguments,
                                                 QString* error);

// The arguments of main() after the program name, as bytes.
QList<QByteArray> argumentsOfMain(int argc, char** argv);
