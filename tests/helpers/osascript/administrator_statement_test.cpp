/*
 * Tests the helper that accepts only one statement form, do shell script "…" with administrator
 * privileges, and returns the quoted command text. administratorStatement builds such a statement
 * from a command. commandTextOfStatement decodes it back to bytes, or gives no value and writes a
 * reason into the error string. commandTextOfArguments does the same for a whole argument list,
 * which must be exactly "-e" and the statement. The tests round-trip commands the application
 * builds and check that anything outside that form is refused.
 */
#include "AdministratorStatement.h"
#include "exec/AppleScriptQuote.h"
#include "platform/ShellQuote.h"

#include <gtest/gtest.h>

namespace {

// Command texts the application builds: data in shellQuote words, the whole
// in an AppleScript literal. Each must come back byte for byte.
TEST(AdministratorStatement, DecodesWhatTheApplicationQuotes) {
    // The texts cover an empty command, shell quotes, backslashes, $ and backticks, shellQuote
    // words holding quotes and newlines, a trailing backslash or quote, and tab, carriage return
    // and non-ASCII characters.
    const QString texts[] = {
        QStringLiteral("echo hi"),
        QString(),
        QStringLiteral("printf '%s\\n' \"double quoted\" 'single' \\\\ \"$HOME\" `date`"),
        QStringLiteral("chmod +x ") + shellQuote(QStringLiteral("/usr/local/bin/it's here")) +
            QStringLiteral("; ") + shellQuote(QStringLiteral("/usr/local/bin/it's here")),
        QStringLiteral(
            "HELPER='/x'\nif [ -x \"${HELPER}\" ]; then\n  \"${HELPER}\" --bimcloud-pass ") +
            shellQuote(QStringLiteral("p\"a'ss\\ $x\nline2\\")) + QStringLiteral("\nfi"),
        QStringLiteral("ends with a backslash \\"),
        QStringLiteral("ends with a quote \""),
        QStringLiteral("tab\tcarriage\rreturn and Unicode \u00e9\u2192"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QString error;
        // The round trip is compared as UTF-8 bytes, so the non-ASCII characters must survive
        // encoding and decoding unchanged.
        const auto decoded = commandTextOfStatement(administratorStatement(text).toUtf8(), &error);
        ASSERT_TRUE(decoded.has_value()) << error.toStdString();
        EXPECT_EQ(*decoded, text.toUtf8());
    }
}

// AppleScript's own escapes for line breaks and tabs mean those characters.
TEST(AdministratorStatement, DecodesTheOtherAppleScriptEscapes) {
    const auto decoded = commandTextOfStatement(
        QByteArrayLiteral("do shell script \"a\\nb\\tc\\rd\\\\n\" with administrator privileges"),
        nullptr);
    ASSERT_TRUE(decoded.has_value());
    // An escaped backslash followed by n stays as a backslash and n and does not become a line
    // break.
    EXPECT_EQ(*decoded, QByteArrayLiteral("a\nb\tc\rd\\n"));
}

TEST(AdministratorStatement, RejectsEveryOtherStatement) {
    // Refused: no privilege clause, anything after it (space, newline or extra letters),
    // "without", string concatenation, an unquoted command, different capitalisation, a leading
    // space, an unclosed or escape-ended string, an unknown escape and a second statement.
    const char* statements[] = {
        "",
        "do shell script \"x\"",
        "do shell script \"x\" with administrator privileges ",
        "do shell script \"x\" with administrator privileges\n",
        "do shell script \"x\" with administrator privilegesX",
        "do shell script \"x\" without administrator privileges",
        "do shell script \"x\" & \"y\" with administrator privileges",
        "do shell script x with administrator privileges",
        "Do Shell Script \"x\" with administrator privileges",
        " do shell script \"x\" with administrator privileges",
        "do shell script \"never closed with administrator privileges",
        "do shell script \"ends in an escape\\",
        "do shell script \"unknown \\q escape\" with administrator privileges",
        "do shell script \"x\" with administrator privileges; do shell script \"y\"",
    };
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        QString error;
        EXPECT_FALSE(commandTextOfStatement(QByteArray(statement), &error).has_value());
        // Every refusal comes with a non-empty reason.
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(AdministratorStatement, TakesExactlyDashEAndOneStatement) {
    const QByteArray statement = administratorStatement(QStringLiteral("true")).toUtf8();
    QString error;
    const auto decoded = commandTextOfArguments({"-e", statement}, &error);
    ASSERT_TRUE(decoded.has_value()) << error.toStdString();
    EXPECT_EQ(*decoded, QByteArrayLiteral("true"));

    // Anything other than exactly "-e" followed by one statement is refused with a usage message.
    const QList<QList<QByteArray>> wrong = {
        {},
        {"-e"},
        {statement},
        {"-x", statement},
        {"-e", statement, "-e", statement},
        {"-e", statement, "extra"},
    };
    for (const QList<QByteArray>& arguments : wrong) {
        SCOPED_TRACE(arguments.size());
        EXPECT_FALSE(commandTextOfArguments(arguments, &error).has_value());
        EXPECT_TRUE(error.contains(QLatin1String("usage")));
    }
}

} // namespace
