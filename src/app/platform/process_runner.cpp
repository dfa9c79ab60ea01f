#include "platform/process_runner.h"

#include "common/signal_wait.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <memory>

ProcessError::ProcessError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{
}

QProcessRunner::QProcessRunner(QObject* parent)
    : QObject(parent)
{
}

QProcessRunner::~QProcessRunner() = default;

namespace {

// Waits for `process` to end, at most `timeout`; false when the limit passed.
QCoro::Task<bool> waitForEnd(QProcess* process, std::optional<std::chrono::milliseconds> timeout)
{
    if (process->state() == QProcess::NotRunning)
        co_return true;
    auto ended = nextSignal(process, &QProcess::finished, timeout.value_or(std::chrono::milliseconds(-1)));
    const bool came = co_await ended;
    co_return came || process->state() == QProcess::NotRunning;
}

} // namespace

QCoro::Task<ProcessResult> QProcessRunner::run(ProcessRequest request)
{
    // Parented to the runner: a tool left behind after its limit is not lost
    // track of, and is stopped when the runner itself goes away.
    auto* process = new QProcess(this);
    process->setProgram(request.program);
    process->setArguments(request.arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);

    if (process->state() == QProcess::Starting) {
        // started or errorOccurred(FailedToStart) comes next; both change state.
        auto changed = nextSignal(process, &QProcess::stateChanged);
        co_await changed;
    }
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
        const QString message =
            QStringLiteral("%1 could not be started: %2").arg(request.program, process->errorString());
        process->deleteLater();
        throw ProcessError(ProcessError::Kind::failedToStart, message);
    }

    QPointer<QProcess> guard(process);
    auto wait = waitForEnd(process, request.timeout);
    const bool ended = co_await wait;
    if (!guard)
        throw ProcessError(ProcessError::Kind::failedToStart, QStringLiteral("%1 went away").arg(request.program));
    if (!ended) {
        if (request.killOnTimeout) {
            // The caller may rely on the tool having ended once this throws.
            // A killed process cannot refuse to end, so the wait is not
            // bounded; it also does not block the event loop.
            process->kill();
            if (process->state() != QProcess::NotRunning) {
                auto killed = nextSignal(process, &QProcess::finished);
                co_await killed;
            }
            if (guard)
                process->deleteLater();
        } else {
            ++m_abandoned;
            connect(process, &QProcess::finished, this, [this, process] {
                --m_abandoned;
                process->deleteLater();
            });
        }
        throw ProcessError(ProcessError::Kind::timedOut, QStringLiteral("%1 %2 did not finish within %3 ms")
                                                             .arg(request.program, request.arguments.value(0))
                                                             .arg(request.timeout->count()));
    }

    ProcessResult result;
    result.exitCode = process->exitCode();
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    result.standardOutput = process->readAllStandardOutput();
    result.standardError = process->readAllStandardError();
    process->deleteLater();
    co_return result;
}

QCoro::Task<ProcessResult> runCheckedTool(std::shared_ptr<ProcessRunner> runner, CheckedToolRun call)
{
    ProcessRequest request;
    request.program = call.program;
    request.arguments = call.arguments;
    request.timeout = call.timeout;
    request.killOnTimeout = true;
    auto run = runner->run(std::move(request));
    ProcessResult result;
    try {
        result = co_await run;
    } catch (const ProcessError& e) {
        if (e.kind() == ProcessError::Kind::timedOut)
            throw std::runtime_error(QStringLiteral("%1 did not finish within %2 ms and was stopped")
                                         .arg(call.commandText)
                                         .arg(call.timeout.count())
                                         .toStdString());
        if (!call.nameStartFailure)
            throw;
        throw std::runtime_error(QStringLiteral("%1 could not be started: %2")
                                     .arg(call.commandText, QString::fromUtf8(e.what()))
                                     .toStdString());
    }
    if (result.crashed || result.exitCode != 0 || (call.needsOutput && result.standardOutput.trimmed().isEmpty()))
        throw std::runtime_error(describeToolFailure(call.commandText, result).toStdString());
    co_return result;
}

QString describeToolFailure(const QString& command, const ProcessResult& result)
{
    QString outcome;
    if (result.crashed)
        outcome = QStringLiteral("crashed");
    else if (result.exitCode != 0)
        outcome = QStringLiteral("exited with status %1").arg(result.exitCode);
    else
        outcome = QStringLiteral("printed nothing");
    QByteArray said = result.standardError.trimmed();
    if (said.isEmpty())
        said = result.standardOutput.trimmed();
    // The first line only (a carriage return ends one too), so the
    // description stays one log line. Qt 6's left() gives nothing for a
    // negative length: a one-line message has no line end after the trim.
    const auto lineEnd = std::find_if(said.cbegin(), said.cend(), [](char c) { return c == '\n' || c == '\r'; });
    said = said.left(lineEnd - said.cbegin()).trimmed();
    QString text = command + QLatin1Char(' ') + outcome;
    if (!said.isEmpty())
        text += QStringLiteral(": ") + QString::fromUtf8(said);
    return text;
}
