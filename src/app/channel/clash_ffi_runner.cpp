#include "channel/clash_ffi_runner.h"

#include "channel/clashrust_ffi.h"
#include "common/signal_wait.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>

// Shared between the UI thread and workers: a worker posts its outcome only
// while the runner still exists.
struct ClashFfiRunner::Mailbox
{
    std::mutex mutex;
    ClashFfiRunner* runner = nullptr;
};

ClashFfiRunner::ClashFfiRunner(QObject* parent)
    : QObject(parent)
    , m_mailbox(std::make_shared<Mailbox>())
    , m_entry(&ClashFfiRunner::defaultEntry)
{
    m_mailbox->runner = this;
}

ClashFfiRunner::~ClashFfiRunner()
{
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->runner = nullptr;
    }
    // A worker still inside the core cannot be joined without blocking exit.
    if (m_worker)
        m_worker->detach();
}

ClashRunOutcome ClashFfiRunner::defaultEntry(const QString& config, const QString& workDir, const QString& logPath)
{
    // The worker binds its own copy of the library.
    const ClashrustFfi ffi = ClashrustFfi::load();
    return ClashRunOutcome{ffi.startBlocking(config, workDir, logPath), std::nullopt};
}

void ClashFfiRunner::start(const QString& config, const QString& workDir, const QString& logPath,
                           OutcomeHandler onOutcome)
{
    if (m_worker)
        throw std::logic_error("clash core already running; call stop() first");
    const int runId = ++m_runCounter;
    m_completion = std::move(onOutcome);

    std::shared_ptr<Mailbox> mailbox = m_mailbox;
    WorkerEntry entry = m_entry;
    try {
        m_worker.emplace([mailbox, entry, runId, config, workDir, logPath] {
            ClashRunOutcome outcome;
            try {
                outcome = entry(config, workDir, logPath);
            } catch (const std::exception& e) {
                // No stack traces in C++: the error text stands alone.
                outcome = ClashRunOutcome{std::nullopt, QString::fromUtf8(e.what()) + u'\n'};
            } catch (...) {
                outcome = ClashRunOutcome{std::nullopt, QStringLiteral("unknown error\n")};
            }
            std::lock_guard lock(mailbox->mutex);
            if (ClashFfiRunner* runner = mailbox->runner) {
                QMetaObject::invokeMethod(
                    runner, [runner, runId, outcome] { runner->deliver(runId, outcome); }, Qt::QueuedConnection);
            }
        });
    } catch (const std::system_error& e) {
        const ClashRunOutcome failed{std::nullopt,
                                     QStringLiteral("isolate spawn failed: ") + QString::fromUtf8(e.what())};
        OutcomeHandler handler = std::exchange(m_completion, nullptr);
        cleanUp(runId);
        QMetaObject::invokeMethod(
            this,
            [handler, failed] {
                if (handler)
                    handler(failed);
            },
            Qt::QueuedConnection);
    }
}

void ClashFfiRunner::deliver(int runId, const ClashRunOutcome& outcome)
{
    if (runId != m_runCounter) {
        // An abandoned run: its fields are gone and its outcome is nobody's.
        return;
    }
    OutcomeHandler handler = std::exchange(m_completion, nullptr);
    cleanUp(runId);
    if (handler)
        handler(outcome);
    emit runEnded(runId);
}

void ClashFfiRunner::cleanUp(int runId)
{
    if (runId != m_runCounter)
        return;
    if (m_worker) {
        // The worker has posted its outcome and is about to return.
        if (m_worker->joinable())
            m_worker->join();
        m_worker.reset();
    }
    m_completion = nullptr;
}

QCoro::Task<int> ClashFfiRunner::stop(std::function<int()> shutdown)
{
    if (!m_worker)
        co_return 0;
    const int runId = m_runCounter;
    QPointer<ClashFfiRunner> self(this);
    const int result = shutdown();
    auto endedSignal = nextSignal(this, &ClashFfiRunner::runEnded, stopTimeout);
    const auto ended = co_await endedSignal;
    if (!self)
        co_return result;
    if (!ended && m_runCounter == runId && m_worker) {
        // A thread cannot be killed. The worker is abandoned: detached, its
        // fields cleared so a new start works, and its late outcome (if the
        // core ever returns) is dropped by the run check in deliver().
        m_worker->detach();
        m_worker.reset();
        m_completion = nullptr;
    }
    co_return result;
}
