/*
 * Table-driven checks of the keychain secret rules. secretFitsKeychain accepts or refuses a value
 * by its control characters and its UTF-8 byte length. secretRefusal turns a refused value into a
 * warning notice that names the secret's kind, and gives no notice for a value that fits.
 */
#include "exec/SecretRules.h"

#include <gtest/gtest.h>

// What can cross the keychain tools as typed, and what is refused before
// anything runs.
TEST(SecretRules, ControlCharactersAndMoreThan1024BytesAreRefusedEverythingElseIsTaken) {
    const QString e = QString::fromUtf8("\u00e9");    // two bytes of UTF-8
    const QString euro = QString::fromUtf8("\u20ac"); // three bytes of UTF-8
    // The limit counts UTF-8 bytes, not characters. 1022 x's plus é make 1024 bytes and fit; 1022
    // x's plus € make 1025 bytes and are refused, though both strings are 1023 characters long.
    const struct {
        const char* name;
        QString secret;
        bool fits;
    } cases[] = {
        {"quotes and backslash", "it's \"q\" \\ `id`", true},
        {"dollar, percent, spaces", " $HOME %s %% $(id) ", true},
        {"letters beyond ASCII", "p" + e + "ss" + euro, true},
        {"1024 bytes", QString(1024, 'x'), true},
        {"1024 bytes ending in a two-byte letter", QString(1022, 'x') + e, true},
        {"tab", "a\tb", false},
        {"carriage return", "a\rb", false},
        {"line feed", "secret\n", false},
        {"escape", "a\x1b[0m", false},
        {"delete", "a\x7f", false},
        {"NUL", QString("a") + QChar(0) + "b", false},
        {"unit separator", "a\x1f", false},
        {"1025 bytes", QString(1025, 'x'), false},
        {"a three-byte letter crossing byte 1024", QString(1022, 'x') + euro, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secretFitsKeychain(c.secret), c.fits) << c.name;
}

TEST(SecretRules, TheNoticeNamesWhichSecretWasRefusedAndWhy) {
    const QString why = " holds a tab, a line break or another control character, or is longer "
                        "than 1024 bytes, so it cannot be stored in the keychain. Nothing was "
                        "changed.";
    const struct {
        SecretKind kind;
        QString message, informative;
    } cases[] = {
        {SecretKind::BimcloudPassword, "BIMcloud password not accepted",
         "The BIMcloud password" + why},
        {SecretKind::CollectorToken, "Collector token not accepted", "The collector token" + why},
    };
    for (const auto& c : cases) {
        // Both kinds are refused for the same tab, so what the table tells apart is only the name
        // in the message and informative text; a plain value gives no notice at all.
        const std::optional<Alert> notice = secretRefusal(c.kind, "a\tb");
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->message, c.message);
        EXPECT_EQ(notice->informative, c.informative);
        EXPECT_EQ(notice->style, AlertStyle::Warning);
        EXPECT_EQ(notice->buttons, QStringList{"OK"});
        EXPECT_EQ(secretRefusal(c.kind, "fine"), std::nullopt);
    }
}
