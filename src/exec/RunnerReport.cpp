#include "exec/RunnerReport.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr QByteArrayView executionErrorWords = " execution error: ";
// What macOS's runner says when the command wrote nothing to standard error.
constexpr QByteArrayView noMessage = "The command exited with a non-zero status.";

enum class Prefix { Partial, Whole, Not };

// Whether `text` begins "START:END: execution error: " (or could, as it
// grows); its length when whole.
Prefix executionErrorPrefix(QByteArrayView text, qsizetype* length) {
    qsizetype i = 0;
    for (int number = 0; number < 2; ++number) {
        const qsizetype start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == text.size())
            return Prefix::Partial;
        if (i == start || text[i] != ':')
            return Prefix::Not;
        ++i;
    }
    const qsizetype compared = std::min(text.size() - i, executionErrorWords.size());
    if (text.sliced(i, compared) != executionErrorWords.first(compared))
        return Prefix::Not;
    if (compared < executionErrorWords.size())
        return Prefix::Partial;
    *length = i + executionErrorWords.size();
    return Prefix::Whole;
}

struct ExecutionError {
    QByteArray message;
    int status = 0;
};

// The message and status of a whole "execution error" line; none when it is not one.
std::optional<ExecutionError> parseExecutionError(const QByteArray& text) {
    qsizetype start = 0;
    if (executionErrorPrefix(text, &start) != Prefix::Whole)
        return std::nullopt;
    QByteArray rest = text.sliced(start);
    if (rest.endsWith('\n'))
        rest.chop(1);
    const qsizetype open = rest.lastIndexOf(" (");
    if (!rest.endsWith(')') || open < 0)
        return std::nullopt;
    bool ok = false;
    const int status = rest.sliced(open + 2, rest.size() - open - 3).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return ExecutionError{rest.first(open), status};
}

} // namespace

QByteArray RunnerReport::LineBreaks::convert(QByteArrayView chunk) {
    if (chunk.isEmpty() || (!pendingReturn && !chunk.contains('\r')))
        return chunk.toByteArray();
    QByteArray converted;
    converted.reserve(chunk.size() + 1);
    qsizetype i = 0;
    if (pendingReturn) {
        pendingReturn = false;
        const bool pair = chunk.front() == '\n';
        converted += pair ? QByteArrayView("\r\n") : QByteArrayView("\n");
        i = pair ? 1 : 0;
    }
    for (; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c != '\r') {
            converted += c;
        } else if (i + 1 == chunk.size()) {
            pendingReturn = true;
        } else if (chunk[i + 1] == '\n') {
            converted += "\r\n";
            ++i;
        } else {
            converted += '\n';
        }
    }
    return converted;
}

QByteArray RunnerReport::LineBreaks::flush() {
    const bool pending = pendingReturn;
    pendingReturn = false;
    return pending ? QByteArrayLiteral("\n") : QByteArray();
}

QByteArray RunnerReport::shown(QByteArray text) {
    if (!text.isEmpty())
        lastShown_ = text.back();
    return text;
}

QByteArray RunnerReport::output(QByteArrayView chunk) {
    return shown(out_.convert(chunk));
}

QByteArray RunnerReport::error(QByteArrayView chunk) {
    if (errorStart_ == ErrorStart::Passing)
        return shown(err_.convert(chunk));
    heldError_ += chunk;
    if (errorStart_ == ErrorStart::Holding)
        return QByteArray();
    qsizetype length = 0;
    switch (executionErrorPrefix(heldError_, &length)) {
    case Prefix::Partial:
        return QByteArray();
    case Prefix::Whole:
        errorStart_ = ErrorStart::Holding;
        return QByteArray();
    case Prefix::Not:
        break;
    }
    errorStart_ = ErrorStart::Passing;
    return shown(err_.convert(std::exchange(heldError_, QByteArray())));
}

RunnerReport::End RunnerReport::finish(int runnerStatus) {
    End end{out_.flush(), runnerStatus};
    const std::optional<ExecutionError> failure =
        errorStart_ == ErrorStart::Holding ? parseExecutionError(heldError_) : std::nullopt;
    if (failure && failure->status > 0) {
        // The shell's own message and status, which the runner wrapped.
        if (failure->message != noMessage) {
            LineBreaks breaks;
            end.text += breaks.convert(failure->message) + breaks.flush();
        }
        if (runnerStatus != 0)
            end.status = failure->status;
    } else {
        end.text += err_.convert(heldError_);
    }
    end.text += err_.flush();
    heldError_.clear();
    errorStart_ = ErrorStart::Passing;
    shown(end.text);
    if (lastShown_ != '\n') {
        end.text += '\n';
        lastShown_ = '\n';
    }
    return end;
}
