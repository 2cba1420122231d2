#pragma once

#include <QByteArray>

class QRandomGenerator;

// Proof Key for Code Exchange (RFC 7636) for the manager's authorize page,
// which 2023.2 documents with code_challenge_method "plain" or "S256" and a
// challenge of 43 to 128 characters; the collector uses S256 only.
namespace ManagerApiPkce {

// A code verifier: 64 characters of the unreserved set (ALPHA, DIGIT,
// "-._~"), drawn from the system's cryptographically secure generator unless
// another is given (RFC 7636 asks for 43 to 128).
QByteArray newVerifier(QRandomGenerator* random = nullptr);

// base64url without padding of the SHA-256 of the verifier (RFC 7636 section
// 4.2): 43 characters.
QByteArray s256Challenge(const QByteArray& verifier);

// The state of one sign-in: 32 characters of the same set (2023.2: at least
// 16, at most 2048), from the same generator.
QByteArray newState(QRandomGenerator* random = nullptr);

// Whether text is 43 to 128 characters of the unreserved set.
bool isVerifier(const QByteArray& text);

} // namespace ManagerApiPkce
