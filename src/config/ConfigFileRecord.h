#pragma once

#include <QByteArray>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The keys of the collector configuration file (full-config.json), spelt once
// for its writer and its reader.
namespace ConfigKey {
inline const QString ingest = QStringLiteral("ingest");
inline const QString endpoint = QStringLiteral("endpoint");
inline const QString tokenEnv = QStringLiteral("token_env");
inline const QString sources = QStringLiteral("sources");
inline const QString sourceType = QStringLiteral("source_type");
inline const QString clientCode = QStringLiteral("client_code");
inline const QString clientName = QStringLiteral("client_name");
inline const QString instanceCode = QStringLiteral("instance_code");
inline const QString url = QStringLiteral("url");
inline const QString port = QStringLiteral("port");
inline const QString username = QStringLiteral("username");
inline const QString passwordEnv = QStringLiteral("password_env");
inline const QString expectedCadenceHours = QStringLiteral("expected_cadence_hours");
} // namespace ConfigKey

// One field of an object of the file, as written.
struct ConfigField {
    QString key;
    QJsonValue value; // undefined when the key is absent; null when written as null

    bool present() const { return !value.isUndefined(); }
    bool isString() const { return value.isString(); }
    // The string without surrounding white space; "" when the value is not a string.
    QString trimmed() const { return value.toString().trimmed(); }
};

// One element of the "sources" list.
struct ConfigFileSource {
    bool isObject = false; // else every field is absent
    ConfigField sourceType{ConfigKey::sourceType, {}};
    ConfigField clientCode{ConfigKey::clientCode, {}};
    ConfigField instanceCode{ConfigKey::instanceCode, {}};
    ConfigField url{ConfigKey::url, {}};
    ConfigField port{ConfigKey::port, {}};
    ConfigField username{ConfigKey::username, {}};
    ConfigField passwordEnv{ConfigKey::passwordEnv, {}};
    // A number port's digits exactly as the file writes them (a JSON number
    // type rounds "99999999999999999999"); "" when the port is not a number.
    QString portDigits;

    // The instance code trimmed, "-" when it is empty or not a string.
    QString instanceLabel() const;
};

// The whole file read once: what is there and what is not, without judging
// whether it is usable. The application and the collector each take what
// they need from it.
struct ConfigFileRecord {
    QJsonParseError parseError{}; // error != NoError: the bytes are not JSON
    bool isObject = false;        // the top level is a JSON object
    bool ingestIsObject = false;
    ConfigField endpoint{ConfigKey::endpoint, {}};
    ConfigField tokenEnv{ConfigKey::tokenEnv, {}};
    bool sourcesIsArray = false;
    QList<ConfigFileSource> sources;

    bool isJsonObject() const { return parseError.error == QJsonParseError::NoError && isObject; }
};

ConfigFileRecord parseConfigFile(const QByteArray& json);
// A regular file of bounded size only (readRegularFile); nothing, with the
// reason in *whyNot, when it cannot be read.
std::optional<ConfigFileRecord> readConfigFile(const QString& path, QString* whyNot = nullptr);
