/*
 * Checks the text that savedSettingsText writes for a settings file, and the envValue reader, by
 * writing that text into a temporary folder and reading it back two ways: with a real bash and
 * with envValue. The first test fixes the exact output for two sources, showing that only the
 * first source's URL, port and label appear. The hostile-value test puts shell syntax, control
 * characters, non-ASCII text and quotes into every input field, and requires all eight variables
 * to come back unchanged with no command run. The last test tables envValue's parsing rules.
 */
#include "config/SavedSettings.h"
#include "support/TempDirs.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The eight keys in the order the text writes them; valuesSeenByBash prints them in this order,
// and the hostile-value test matches expected values to keys by the same positions.
const QStringList writtenKeys = {"SERVER_BASE_URL",
                                 "SERVER_PORT",
                                 "BIMCLOUD_USER",
                                 "BIMCLOUD_KEYCHAIN_ACCOUNT",
                                 "COLLECTOR_KEYCHAIN_ACCOUNT",
                                 "INGEST_ENDPOINT",
                                 "CLIENT_CODE",
                                 "INSTANCE_CODE"};

// Executes the file in a real bash and returns the eight variables as it sees them.
QStringList valuesSeenByBash(const QString& path) {
    // The file path arrives as $1, so it is never spliced into the script, and set -eu makes a
    // failing line or an unset variable fail the run. Each value is printed followed by a NUL,
    // which no shell variable can hold, so values containing line breaks still split cleanly.
    QString script = QStringLiteral("set -eu; . \"$1\"; printf '%s\\0'");
    for (const QString& key : writtenKeys)
        script += " \"$" + key + "\"";
    QProcess bash;
    // --noprofile and --norc keep startup files from adding variables or output; the word "bash"
    // after the script becomes $0 and the path becomes $1.
    bash.start("/bin/bash", {"--noprofile", "--norc", "-c", script, "bash", path});
    bash.waitForFinished();
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    // Any stderr output fails the test even when the exit code is 0, so a sourced file that prints
    // warnings is caught.
    EXPECT_EQ(bash.readAllStandardError(), "");
    // Every value ends in a NUL, so splitting leaves one empty piece after the last separator;
    // removing it leaves exactly the values, and a nonempty last piece would mean the output was
    // cut short.
    QStringList values = QString::fromUtf8(bash.readAllStandardOutput()).split(QChar(0));
    EXPECT_EQ(values.takeLast(), "");
    return values;
}

} // namespace

// Each value is single-quoted, and an embedded quote is written as '\'' (close the quote, an
// escaped quote, reopen). The second source contributes nothing, and both keychain accounts are
// the client code, @, then a fixed suffix.
TEST(SavedSettingsText, EightQuotedAssignmentsFromTheFirstSource) {
    const QList<MonitoredSource> sources = {
        {"bimcloud_local", "O'Brien studio", "http://bim.acme.example", "28000"},
        {"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"},
    };
    EXPECT_EQ(savedSettingsText("ACME", "svc zevra", sources),
              "SERVER_BASE_URL='http://bim.acme.example'\n"
              "SERVER_PORT='28000'\n"
              "BIMCLOUD_USER='svc zevra'\n"
              "BIMCLOUD_KEYCHAIN_ACCOUNT='ACME@orbel-zevra-bimcloud-sources'\n"
              "COLLECTOR_KEYCHAIN_ACCOUNT='ACME@orbel-zevra-ingest'\n"
              "INGEST_ENDPOINT='https://portal.orbel.example/wp-json/orbel-zevra/v1/audits'\n"
              "CLIENT_CODE='ACME'\n"
              "INSTANCE_CODE='O'\\''Brien studio'");
    // The standalone account helpers must give the same names that the text writes.
    EXPECT_EQ(bimcloudKeychainAccount("ACME"), "ACME@orbel-zevra-bimcloud-sources");
    EXPECT_EQ(collectorKeychainAccount("ACME"), "ACME@orbel-zevra-ingest");
}

// A lone SaaS source carries "-" for its label and port; those placeholders are written as they
// are rather than dropped, and the given user is still written.
TEST(SavedSettingsText, SaasOnlyListWritesPlaceholderPortAndUser) {
    TempMachine machine;
    const QString path = machine.write(
        "full-last.env", savedSettingsText("ACME", "graphisoft-id",
                                           {{"bimcloud_saas", "-", "https://a.bimcloud.com", "-"}})
                             .toUtf8());
    EXPECT_EQ(envValue(path, "SERVER_PORT"), "-");
    EXPECT_EQ(envValue(path, "BIMCLOUD_USER"), "graphisoft-id");
    EXPECT_EQ(envValue(path, "INSTANCE_CODE"), "-");
}

// Each hostile value fills client code, user, label, URL and port at once, so the expected list
// has the value in those five places, plus the two derived accounts and the fixed endpoint.
TEST(SavedSettingsText, HostileValuesComeBackExactlyFromBashAndEnvValue) {
    const QStringList hostile = {
        "svc zevra",
        "$HOME ${PATH} $(touch pwned) `touch pwned`",
        "O'Brien '' '\\'' \"quoted\" \\ backslash",
        "  spaces at both ends  ",
        "tab\tand\x01\x1b[31m controls\x7f",
        "Zürich 東京 🏗 \u00a0nbsp",
        "; rm -rf / # & | > < * ? [ ] ~ ! {a,b}",
        "=a=b=",
        "'",
        "",
        "multi\nline\r\nvalue\n", // bash keeps it; envValue reads line by line
    };
    TempMachine machine;
    for (const QString& value : hostile) {
        const QList<MonitoredSource> sources = {{"bimcloud_local", value, value, value}};
        const QString path =
            machine.write("full-last.env", savedSettingsText(value, value, sources).toUtf8());
        const QStringList expected = {value,
                                      value,
                                      value,
                                      value + "@orbel-zevra-bimcloud-sources",
                                      value + "@orbel-zevra-ingest",
                                      "https://portal.orbel.example/wp-json/orbel-zevra/v1/audits",
                                      value,
                                      value};
        EXPECT_EQ(valuesSeenByBash(path), expected) << value.toStdString();
        // No file named pwned may appear in the machine folder, the name that the
        // command-substitution values would create if they ran.
        EXPECT_FALSE(QFile::exists(machine.path() + "/pwned"));
        // envValue reads line by line, so a value with a line break cannot come back whole from
        // it; such values are checked through bash only.
        if (value.contains('\n'))
            continue;
        for (qsizetype i = 0; i < writtenKeys.size(); ++i)
            EXPECT_EQ(envValue(path, writtenKeys[i]), expected[i])
                << writtenKeys[i].toStdString() << " " << value.toStdString();
    }
}

// One table of file texts with the value envValue must return for key K. Spaces around the key,
// the = and the value are trimmed, and only the first = splits. One pair of single quotes is
// removed, with '\'' decoded. Lines starting with # are skipped, and an export prefix is not
// stripped. CRLF and U+2028 both end a line, and invalid UTF-8 gives no value.
TEST(EnvValue, FindsTheFirstMatchingAssignment) {
    const struct {
        const char* name;
        QByteArray text;
        // nullopt where envValue must report no value at all, which is different from an empty
        // string.
        std::optional<QString> value;
    } cases[] = {
        {"bare value", "K=abc", "abc"},
        {"quoted value", "K='abc'", "abc"},
        {"quoted value with escaped quote", "K='it'\\''s'", "it's"},
        {"first of two lines", "K='one'\nK='two'", "one"},
        {"white space around key, = and value", "  K  =   'a b'   \n", "a b"},
        {"bare value trimmed", "K=  a b  ", "a b"},
        {"later = belong to the value", "K=https://h/x?a=1&b=2", "https://h/x?a=1&b=2"},
        {"empty value", "K=", ""},
        {"empty quoted value", "K=''", ""},
        {"lone quote kept", "K='", "'"},
        {"comment line never matches", "#K=a\n # K=b\nK=c", "c"},
        {"export line does not match", "export K=a", std::nullopt},
        {"key case counts", "k=a", std::nullopt},
        {"line without =", "K\nL=1", std::nullopt},
        {"other keys only", "KEY=1\nK2=2", std::nullopt},
        {"windows line ends", "A=1\r\nK='v'\r\n", "v"},
        {"unicode line separator", "A=1\u2028K=v", "v"},
        {"not UTF-8", "K=\xff", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    TempMachine machine;
    for (const auto& c : cases)
        EXPECT_EQ(envValue(machine.write("e.env", c.text), "K"), c.value) << c.name;
    // A missing file and a folder both give nullopt rather than an error.
    EXPECT_EQ(envValue(machine.path() + "/missing.env", "K"), std::nullopt);
    EXPECT_EQ(envValue(machine.path(), "K"), std::nullopt) << "a folder";
}
