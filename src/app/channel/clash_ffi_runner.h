// Runs the in-process core on a worker thread. The core's start call blocks
// for as long as the core runs; the worker hands its one outcome back to the
// UI thread with a queued call. Run identities keep a finished or abandoned
// run from disturbing a newer one.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

struct ClashRunOutcome
{
    std::optional<QString> returned; // what the start call returned (null: panic)
    std::optional<QString> failure;  // the worker itself failed
};

class ClashFfiRunner : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStopTimeout{3000};

    using OutcomeHandler = std::function<void(const ClashRunOutcome&)>;
    // Runs on the worker; tests replace it to simulate a core.
    using WorkerEntry =
        std::function<ClashRunOutcome(const QString& config, const QString& workDir, const QString& logPath)>;

    explicit ClashFfiRunner(QObject* parent = nullptr);
    ~ClashFfiRunner() override;

    // Starts a worker and returns at once; `onOutcome` runs on this object's
    // thread when the run ends. Throws std::logic_error
    // "clash core already running; call stop() first" while a worker is attached.
    void start(const QString& config, const QString& workDir, const QString& logPath, OutcomeHandler onOutcome);

    // Asks the core to stop through `shutdown` and waits up to 3 s for the
    // run to end. Returns `shutdown`'s number (0 without a worker, without
    // calling it).
    QCoro::Task<int> stop(std::function<int()> shutdown);

    bool hasWorker() const { return m_worker.has_value(); }
    int runCounter() const { return m_runCounter; }

    void setWorkerEntryForTesting(WorkerEntry entry) { m_entry = std::move(entry); }
    std::chrono::milliseconds stopTimeout = kStopTimeout;

signals:
    void runEnded(int runId);

private:
    struct Mailbox;
    void deliver(int runId, const ClashRunOutcome& outcome);
    void cleanUp(int runId);
    static ClashRunOutcome defaultEntry(const QString& config, const QString& workDir, const QString& logPath);

    std::shared_ptr<Mailbox> m_mailbox;
    std::optional<std::thread> m_worker;
    OutcomeHandler m_completion;
    int m_runCounter = 0;
    WorkerEntry m_entry;
};
