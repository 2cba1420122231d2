#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// The record one run leaves for the schedule's status (--run-record): when it
// started and ended, its exit status and what that means, what became of its
// audit and how many sources ended in each result class. It holds no secret,
// no URL and no source's name, so every user of the machine may read it.
//
//   {
//     "record_version": 1,
//     "started": "2026-12-17T09:30:00Z",
//     "ended": "2026-12-17T09:30:41Z",
//     "exit_status": 0,
//     "meaning": "delivered",
//     "delivery": "delivered",
//     "audit_id": "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
//     "sources": {"ok": 3, "dns": 1}
//   }
//
// "delivery" (delivered, spooled or lost) and "audit_id" are null when the
// run made no audit; "sources" is then {}.
struct RunRecord {
    QDateTime started;
    QDateTime ended;
    int exitStatus = 0;
    QString meaning;
    QString delivery;                   // empty: no audit made
    QString auditId;                    // empty: no audit made
    QList<QPair<QString, int>> sources; // the result classes that occurred, in a fixed order
};

inline constexpr int runRecordVersion = 1;

// The stable word for an exit status of the collector: delivered, internal,
// usage, missing_secret, spooled, token_refused or lost; killed for a run
// ended by a signal (128 + its number); unknown otherwise.
QString runRecordMeaning(int exitStatus);

// The record's text: one JSON object in the order above, UTF-8, ending in a line feed.
QByteArray runRecordText(const RunRecord& record);

// Writes TEXT to FILE at once (a temporary file in FILE's folder renamed over
// it), mode 0644. False, with the reason in *error, when it could not.
bool writeRunRecord(const QString& file, const QByteArray& text, QString* error);
