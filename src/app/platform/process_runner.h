// Running an outside tool and reading its output. The program and each
// argument are passed to the operating system as they are, never through a
// shell, so no argument can change what the command does.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

struct ProcessResult
{
    int exitCode = 0;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// One line on a tool run that failed: the command, how it ended, and the
// first line the tool said about it (on either stream).
QString describeToolFailure(const QString& command, const ProcessResult& result);

struct ProcessRequest
{
    QString program;
    QStringList arguments;
    // None: wait as long as the tool runs.
    std::optional<std::chrono::milliseconds> timeout;
    // What happens to a tool that outlives its time limit: killed (run()
    // then ends only once it has ended), or left to finish on its own (its
    // output is then ignored).
    bool killOnTimeout = false;
};

// The tool could not be started, or did not finish within its time limit.
class ProcessError : public std::runtime_error
{
public:
    enum class Kind { failedToStart, timedOut };
    ProcessError(Kind kind, const QString& message);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class ProcessRunner
{
public:
    virtual ~ProcessRunner() = default;
    // The tool's outcome once it has ended; throws ProcessError.
    virtual QCoro::Task<ProcessResult> run(ProcessRequest request) = 0;
};

// A settings tool run where every failure is one line that names the
// command (never the values written: a proxy address may carry a password).
struct CheckedToolRun
{
    QString program;
    QStringList arguments;
    // How the command appears in those lines.
    QString commandText;
    std::chrono::milliseconds timeout{0};
    // A read: an empty answer is a failure, since it would look like "no
    // proxy set" and a restore would switch the user's own proxy off.
    bool needsOutput = false;
    // A tool that cannot start: reported as a line naming the command, or
    // the runner's own ProcessError passed on as it is.
    bool nameStartFailure = true;
};

// Runs the tool; past its time limit it is killed and awaited, since a write
// left running could land after a restore and point the system back at a
// core that is gone. Throws std::runtime_error when the tool cannot start,
// runs too long, crashes, exits non-zero or (a read) prints nothing.
QCoro::Task<ProcessResult> runCheckedTool(std::shared_ptr<ProcessRunner> runner, CheckedToolRun run);

// QProcess back-end. Tools left running after their time limit stay owned by
// the runner and are cleaned up as they end (or when the runner goes away).
class QProcessRunner : public QObject, public ProcessRunner
{
    Q_OBJECT
public:
    explicit QProcessRunner(QObject* parent = nullptr);
    ~QProcessRunner() override;

    QCoro::Task<ProcessResult> run(ProcessRequest request) override;

    // Tools that outlived their limit and still run.
    int abandonedCount() const { return m_abandoned; }

private:
    int m_abandoned = 0;
};
