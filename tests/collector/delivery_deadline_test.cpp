// The delivery's own limits, in process against the loopback ingest: however
// the ingest behaves, no attempt and no pause goes beyond the delivery's
// deadline, and every attempt is one POST.
#include "CollectorMachine.h"

#include "collector/Delivery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTest>

// Adds nothing to the fixture; startIngest, ingestDir, ingestRequests, pki and token all come from
// CollectorMachine.
class DeliveryDeadline : public CollectorMachine {};

TEST_F(DeliveryDeadline, NoAttemptOrPauseGoesBeyondTheDeadline) {
    struct Case {
        const char* name;
        QString statuses;
        QStringList serverArgs;
        int timeoutMs;
        int retryDelayMs;
        int deadlineMs;
        int attempts;        // -1: as many as fit
        qint64 minElapsedMs; // the delivery ends no earlier than this
        QString description;
    };
    // In each case the deadline is the binding limit: an attempt that never gets an answer, a
    // Retry-After of 5 s with 3 s left, a 2 s pause with 1.5 s left, and answers sent one byte
    // every 200 ms against a 600 ms attempt timeout, so that several attempts fit in 2000 ms.
    const QList<Case> cases = {
        {"never answers, attempt longer than the time left",
         "0",
         {},
         10000,
         100,
         1500,
         1,
         1400,
         "the time for delivery ran out during an attempt"},
        {"Retry-After beyond the time left",
         "429,200",
         {"--retry-after", "5"},
         10000,
         100,
         3000,
         1,
         0,
         "the ingest endpoint answered HTTP 429 and asks to wait 5 s, beyond the time left for "
         "delivery"},
        {"pause beyond the time left",
         "500,200",
         {},
         10000,
         2000,
         1500,
         1,
         0,
         "the ingest endpoint answered HTTP 500; the time left for delivery allows no other "
         "attempt"},
        {"trickling answers until the time runs out",
         "200",
         {"--trickle-answer"},
         600,
         50,
         2000,
         -1,
         1900,
         "the ingest endpoint did not answer in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the ingest directory before each case keeps requests from earlier cases out of
        // the per-attempt count at the end.
        QDir(ingestDir()).removeRecursively();
        DeliverySettings settings;
        settings.endpoint = QUrl(startIngest(c.statuses, c.serverArgs));
        settings.token = token.toUtf8();
        settings.ssl.setCaCertificates(QSslCertificate::fromPath(pki("ca.pem")));
        settings.timeoutMs = c.timeoutMs;
        // Ten retries is more than any case can use, so the deadline, not the retry count, ends
        // each delivery.
        settings.retries = 10;
        settings.retryDelayMs = c.retryDelayMs;
        settings.deadline = QDeadlineTimer(c.deadlineMs);
        QElapsedTimer clock;
        clock.start();
        Delivery delivery(settings);
        std::optional<DeliveryOutcome> outcome;
        QObject::connect(&delivery, &Delivery::done,
                         [&](const DeliveryOutcome& o) { outcome = o; });
        delivery.deliver("{\"sources\":[]}", "5f0c6bd4-1b5e-4c55-9a43-2f1d1a0c7e11");
        // The wait allows 5 s past the deadline, so a delivery that overruns is caught by the
        // elapsed check below rather than cut off here.
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, c.deadlineMs + 5000));
        const qint64 elapsed = clock.elapsed();
        // For the first case elapsed must lie between 1400 and 2000 ms: the attempt runs until
        // close to the 1500 ms deadline instead of stopping at once, and does not run on to its
        // 10000 ms timeout.
        EXPECT_LE(elapsed, c.deadlineMs + 500) << "the deadline holds";
        EXPECT_GE(elapsed, c.minElapsedMs);
        EXPECT_EQ(outcome->kind, DeliveryOutcome::Failed);
        // For the trickling case, at least two attempts show the delivery retried after a 600 ms
        // timeout instead of giving up.
        if (c.attempts > 0) {
            EXPECT_EQ(outcome->attempts, c.attempts);
        } else {
            EXPECT_GE(outcome->attempts, 2);
        }
        EXPECT_TRUE(outcome->description.startsWith(c.description))
            << outcome->description.toStdString();
        // The failure description must never echo the token sent with the request.
        EXPECT_FALSE(outcome->description.contains(token));
        // The ingest records a request once it is whole; give the last one time to land.
        static_cast<void>(
            QTest::qWaitFor([&] { return ingestRequests().size() >= outcome->attempts; }, 2000));
        EXPECT_EQ(ingestRequests().size(), outcome->attempts) << "one POST per attempt";
    }
}
