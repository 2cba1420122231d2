#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Reads what the AppleScript runner reports of a privileged command, so the
// log shows it the same whichever runner ran it. The product's runner on
// Linux streams the command's output and passes its status through; macOS's
// osascript hands the output over at the end with carriage returns for line
// feeds, and on failure writes only
//
//   START:END: execution error: MESSAGE (STATUS)
//
// (MESSAGE the command's standard error, STATUS the shell's status) and
// exits 1. So: a lone carriage return becomes a line break (a carriage return
// and line feed pair stays as it is); a standard error that begins as an
// execution error is held to the end, where it gives its message and the
// shell's status; an error of the runner's own (a negative status: -128 is a
// user who cancelled the authorisation) is shown as the runner wrote it.
// Everything else passes as it came, in the order it came.
class RunnerReport {
  public:
    // What to show for a chunk of the runner's standard output or error (UTF-8).
    QByteArray output(QByteArrayView chunk);
    QByteArray error(QByteArrayView chunk);

    struct End {
        QByteArray text; // what is left to show, ending with a line break when anything was shown
        int status = 0;  // the status to report
    };
    // When the runner has ended with `runnerStatus`.
    End finish(int runnerStatus);

  private:
    enum class ErrorStart { Deciding, Passing, Holding };

    // A lone carriage return as a line feed; one at a chunk's end waits for the next.
    struct LineBreaks {
        bool pendingReturn = false;
        QByteArray convert(QByteArrayView chunk);
        QByteArray flush();
    };

    QByteArray shown(QByteArray text);

    LineBreaks out_, err_;
    ErrorStart errorStart_ = ErrorStart::Deciding;
    QByteArray heldError_;
    char lastShown_ = '\n';
};
