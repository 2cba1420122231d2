#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The command line of "orbel-zevra-config write --client-code C --username U
// --sources-b64 B --config PATH --env PATH".
struct ToolOptions {
    QString clientCode;
    QString username;
    QString sourcesBase64;
    QString configPath;
    QString envPath;
};

// Reads the arguments after the program name. On a bad command line returns
// nothing and sets *error to one line that names the problem (never a value).
std::optional<ToolOptions> parseToolOptions(const QStringList& arguments, QString* error);
