#include "exec/SecurityPasswordLine.h"

#include <algorithm>

namespace {

const QByteArray kPrefix = QByteArrayLiteral("password: ");

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The secret of the hex form, "0xHEX" and what follows a space.
std::optional<QByteArray> fromHex(const QByteArray& value) {
    const qsizetype space = value.indexOf(' ');
    const QByteArray hex = value.mid(2, space < 0 ? -1 : space - 2);
    if (hex.isEmpty() || hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), isHexDigit))
        return std::nullopt;
    return QByteArray::fromHex(hex);
}

} // namespace

std::optional<QByteArray> secretFromPasswordLine(const QByteArray& errorOutput) {
    // The line is the last one that starts so: a secret in it holds no line
    // feed (it would be in the hex form).
    qsizetype start = errorOutput.lastIndexOf("\n" + kPrefix);
    if (start >= 0)
        ++start;
    else if (errorOutput.startsWith(kPrefix))
        start = 0;
    else
        return std::nullopt;
    const qsizetype end = errorOutput.indexOf('\n', start);
    const QByteArray value =
        errorOutput.mid(start + kPrefix.size(), end < 0 ? -1 : end - start - kPrefix.size());
    if (value.isEmpty())
        return QByteArray();
    if (value.startsWith("0x"))
        return fromHex(value);
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"') && !value.contains('\\'))
        return value.mid(1, value.size() - 2);
    return std::nullopt;
}
