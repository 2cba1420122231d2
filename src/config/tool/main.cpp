// orbel-zevra-config: writes the collector configuration file and the saved
// settings file from a client code, a user name and the Base64 source list
// text, with the same writers the application uses. Validates everything
// before it writes anything.
// "orbel-zevra-config schedule-text FORMAT ..." prints the text of one file of
// the schedule instead (ScheduleTextCommand.h).
#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "config/tool/FilePairWrite.h"
#include "config/tool/ScheduleTextCommand.h"
#include "config/tool/ToolOptions.h"
#include "sources/SourceListText.h"
#include "sources/SourceSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// One printable line: control characters and line separators become "?", so
// no text taken from the input can start a new line or drive the terminal.
QString printableLine(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            c = QLatin1Char('?');
    return text;
}

int fail(const QString& message) {
    std::fprintf(stderr, "orbel-zevra-config: error: %s\n",
                 printableLine(message).toUtf8().constData());
    return 2;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Prints the text of a schedule file on standard output.
int scheduleText(const QStringList& arguments) {
    QFile launcherFile(QStringLiteral(":/launcher.sh.in"));
    if (!launcherFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the launcher's template is missing from this program"));
    const ScheduleTextResult result =
        scheduleTextCommand(arguments, QString::fromUtf8(launcherFile.readAll()));
    if (result.exitCode != 0) {
        fail(result.text);
        return result.exitCode;
    }
    // Says why it could not write ("No space left on device"), as a shell would.
    const QByteArray bytes = result.text.toUtf8();
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) !=
            static_cast<size_t>(bytes.size()) ||
        std::fflush(stdout) != 0) {
        fail(QStringLiteral("could not write the text to standard output: ") +
             QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const std::optional<QString> argument = strictUtf8(QByteArray(argv[i]));
        if (!argument)
            return fail(QStringLiteral("argument %1 is not valid UTF-8").arg(i));
        arguments.append(*argument);
    }

    if (!arguments.isEmpty() && arguments.first() == QLatin1String("schedule-text"))
        return scheduleText(arguments.mid(1));

    QString error;
    const std::optional<ToolOptions> options = parseToolOptions(arguments, &error);
    if (!options)
        return fail(error);

    const QString clientCode = options->clientCode.toUpper();
    if (clientCode.isEmpty())
        return fail(QStringLiteral("the client code (--client-code) is empty"));
    if (options->configPath.isEmpty() || options->envPath.isEmpty())
        return fail(QStringLiteral("the paths of --config and --env must not be empty"));
    if (QFileInfo(options->configPath).absoluteFilePath() ==
        QFileInfo(options->envPath).absoluteFilePath())
        return fail(QStringLiteral("--config and --env name the same file"));

    const auto decoded = QByteArray::fromBase64Encoding(options->sourcesBase64.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    bool plainBase64 = decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    for (const QChar c : options->sourcesBase64)
        plainBase64 = plainBase64 && c.unicode() < 0x80;
    if (!plainBase64)
        return fail(QStringLiteral("--sources-b64 is not valid Base64"));
    const std::optional<QString> listText = strictUtf8(decoded.decoded);
    if (!listText)
        return fail(QStringLiteral("the source list (--sources-b64) is not UTF-8 text"));

    QString rejection;
    const std::optional<QList<MonitoredSource>> sources = parseSourceListText(
        *listText, [&rejection](const QString& message) { rejection = message; });
    if (!sources)
        return fail(QStringLiteral("source list rejected: ") + rejection);
    if (sources->isEmpty())
        return fail(QStringLiteral("the source list (--sources-b64) holds no source"));

    const QString username = hasLocalSource(*sources) ? options->username : noLocalSourceUser;
    if (!writeFilePair(options->configPath, collectorConfigText(clientCode, username, *sources),
                       options->envPath, savedSettingsText(clientCode, username, *sources), &error))
        return fail(error);
    return 0;
}
