/*
 * Makes and checks the random strings of one PKCE sign-in. randomText fills a verifier (64
 * characters) or a state (32 characters) from the unreserved set, s256Challenge hashes a verifier
 * for the authorize page, and isVerifier checks a verifier's length and characters.
 */
#include "collector/ManagerApiPkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace ManagerApiPkce {

namespace {

constexpr char unreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// The literal's closing zero is left out, so bounded() picks among the 66 characters only and
// never the terminator.
constexpr quint32 unreservedCount = sizeof(unreserved) - 1;

QByteArray randomText(qsizetype length, QRandomGenerator* random) {
    // QRandomGenerator::system() reads the operating system's secure source.
    QRandomGenerator* source = random ? random : QRandomGenerator::system();
    QByteArray text(length, Qt::Uninitialized);
    // bounded() draws without the bias of a plain modulo.
    for (char& c : text)
        c = unreserved[source->bounded(unreservedCount)];
    return text;
}

} // namespace

QByteArray newVerifier(QRandomGenerator* random) {
    return randomText(64, random);
}

QByteArray s256Challenge(const QByteArray& verifier) {
    // SHA-256 gives 32 bytes, which are 43 base64url characters once the padding is dropped.
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray newState(QRandomGenerator* random) {
    return randomText(32, random);
}

bool isVerifier(const QByteArray& text) {
    if (text.size() < 43 || text.size() > 128)
        return false;
    for (const char c : text)
        if (!QByteArrayView(unreserved).contains(c))
            return false;
    return true;
}

} // namespace ManagerApiPkce
