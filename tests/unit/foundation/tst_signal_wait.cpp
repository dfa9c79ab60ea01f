// Waiting for a signal inside a coroutine: emitted, timed out, the sender
// gone, and a signal emitted twice before the first delivery (the second
// delivery must not reach a wait that has already ended).
#include "common/signal_wait.h"

#include "test_main.h"

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

class Pinger : public QObject
{
    Q_OBJECT
public:
    int listeners() const { return receivers(SIGNAL(ping())); }
signals:
    void ping();
};

class TstSignalWait : public QObject
{
    Q_OBJECT

    static QCoro::Task<bool> waitOnce(Pinger* p, std::chrono::milliseconds timeout)
    {
        auto next = nextSignal(p, &Pinger::ping, timeout);
        co_return co_await next;
    }

    // Waits in a loop until `rounds` waits have ended, as a turn queue does.
    static QCoro::Task<int> waitRounds(Pinger* p, int rounds)
    {
        int seen = 0;
        while (seen < rounds) {
            auto next = nextSignal(p, &Pinger::ping, 2s);
            if (co_await next)
                ++seen;
        }
        co_return seen;
    }

private slots:
    void emittedTimedOutOrGone()
    {
        Pinger p;
        QTimer::singleShot(10, &p, &Pinger::ping);
        QVERIFY(QCoro::waitFor(waitOnce(&p, 5s)));
        QVERIFY(!QCoro::waitFor(waitOnce(&p, 20ms)));

        auto* doomed = new Pinger;
        QTimer::singleShot(10, doomed, &QObject::deleteLater);
        QVERIFY(!QCoro::waitFor(waitOnce(doomed, -1ms)));
    }

    void emittedTwiceBeforeDelivery()
    {
        Pinger p;
        bool done = false;
        int seen = 0;
        auto task = waitRounds(&p, 2);
        QCoro::connect(std::move(task), &p, [&](int n) {
            seen = n;
            done = true;
        });
        // Both emissions are queued before either is delivered; the first
        // ends the first wait, the second must not touch it.
        emit p.ping();
        emit p.ping();
        QTest::qWait(50);
        QVERIFY(!done);
        emit p.ping();
        QTRY_VERIFY(done);
        QCOMPARE(seen, 2);
    }

    void destroyedWhileWaitingIsNeverResumed()
    {
        Pinger p;
        {
            auto task = waitOnce(&p, 50ms);
            Q_UNUSED(task);
        } // the waiting coroutine is abandoned here
        emit p.ping();
        QTest::qWait(100);          // the delivery and the time-out find nothing to resume
        QCOMPARE(p.listeners(), 0); // and the abandoned wait left no connection behind
    }
};

CORVANE_TEST_MAIN(TstSignalWait)
#include "tst_signal_wait.moc"
