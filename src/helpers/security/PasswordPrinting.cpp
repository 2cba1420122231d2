/*
 * Formats a secret and an item's attributes as find-generic-password prints them. A per-byte test
 * splits bytes into plain and escaped ones, and bufferText picks hex, quoted text or both from
 * that split. The -g password line and the attribute lines share bufferText, while the -w form
 * uses only the printable test and lower-case hex.
 */
#include "PasswordPrinting.h"

#include <algorithm>

namespace {

// isprint(3) in the C locale.
bool isPrintable(char c) {
    return c >= ' ' && c <= '~';
}

// What the quoted form writes as it is; everything else is escaped.
bool isPlain(char c) {
    return isPrintable(c) && c != '\\';
}

QByteArray hexOf(const QByteArray& bytes, bool upper) {
    QByteArray hex = bytes.toHex();
    return upper ? hex.toUpper() : hex;
}

QByteArray escaped(const QByteArray& bytes) {
    QByteArray text;
    for (const char c : bytes) {
        if (isPlain(c)) {
            text.append(c);
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        text.append('\\');
        // Three octal digits, high to low: a tab (9) gives 0, 1, 1, so \011; a backslash (92)
        // gives 1, 3, 4, so \134.
        text.append(static_cast<char>('0' + ((byte >> 6) & 7)));
        text.append(static_cast<char>('0' + ((byte >> 3) & 7)));
        text.append(static_cast<char>('0' + (byte & 7)));
    }
    return text;
}

// The tool's form of a value: hex when a byte is not plain, quoted text when
// one is, both when both.
QByteArray bufferText(const QByteArray& bytes) {
    bool somePlain = false;
    bool someNotPlain = false;
    // Sets the flag for the byte's kind; an empty value sets neither, so nothing is printed for
    // it.
    for (const char c : bytes)
        (isPlain(c) ? somePlain : someNotPlain) = true;
    QByteArray text;
    // For a, tab, b both flags are set: 0x610962, two spaces, then "a\011b" in quotes.
    if (someNotPlain)
        text += "0x" + hexOf(bytes, true) + (somePlain ? "  " : " ");
    if (somePlain)
        text += '"' + escaped(bytes) + '"';
    return text;
}

} // namespace

QByteArray passwordOnlyText(const QByteArray& secret) {
    const bool allPrintable = std::all_of(secret.begin(), secret.end(), isPrintable);
    return (allPrintable ? secret : hexOf(secret, false)) + '\n';
}

QByteArray passwordLineText(const QByteArray& secret) {
    return "password: " + bufferText(secret) + '\n';
}

QByteArray attributesText(const QString& keychain, const std::optional<QString>& account,
                          const std::optional<QString>& service) {
    QByteArray text = "keychain: " + bufferText(keychain.toUtf8()) +
                      "\nversion: 512\nclass: \"genp\"\nattributes:\n";
    if (account)
        text += "    \"acct\"<blob>=" + bufferText(account->toUtf8()) + '\n';
    if (service)
        text += "    \"svce\"<blob>=" + bufferText(service->toUtf8()) + '\n';
    return text;
}
