#include "MacRunnerReport.h"

namespace {

// The runner's form of a text: the last line feed dropped, every other one a
// carriage return.
QByteArray inRunnerForm(QByteArray text) {
    if (text.endsWith('\n'))
        text.chop(1);
    return text.replace('\n', '\r');
}

MacRunnerAnswer executionError(qsizetype statementLength, const QByteArray& message, int status) {
    return MacRunnerAnswer{1, QByteArray(),
                           "0:" + QByteArray::number(statementLength) + ": execution error: " +
                               message + " (" + QByteArray::number(status) + ")\n"};
}

} // namespace

MacRunnerAnswer macRunnerAnswer(qsizetype statementLength, int shellStatus, const QByteArray& out,
                                const QByteArray& err) {
    if (shellStatus == 0)
        return MacRunnerAnswer{0, inRunnerForm(out), QByteArray()};
    const QByteArray message = inRunnerForm(err);
    return executionError(statementLength,
                          message.isEmpty()
                              ? QByteArrayLiteral("The command exited with a non-zero status.")
                              : message,
                          shellStatus);
}

MacRunnerAnswer macRunnerCancel(qsizetype statementLength) {
    return executionError(statementLength, QByteArrayLiteral("User canceled."), -128);
}
