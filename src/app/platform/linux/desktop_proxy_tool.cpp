#include "platform/linux/desktop_proxy_tool.h"

#include <QFileInfo>

#include <stdexcept>

namespace desktop_proxy {

QString commandText(const ToolCall& call)
{
    QStringList words{QFileInfo(call.program).fileName()};
    words += call.arguments.mid(0, call.shownArguments);
    return words.join(QLatin1Char(' '));
}

QCoro::Task<ProcessResult> runTool(std::shared_ptr<ProcessRunner> runner, ToolCall call,
                                   std::chrono::milliseconds timeout, bool needsOutput)
{
    ProcessRequest request;
    request.program = call.program;
    request.arguments = call.arguments;
    request.timeout = timeout;
    // Killed and awaited: a write left running could land after the restore
    // and point the desktop back at a core that is gone.
    request.killOnTimeout = true;
    auto run = runner->run(std::move(request));
    ProcessResult result;
    try {
        result = co_await run;
    } catch (const ProcessError& e) {
        if (e.kind() == ProcessError::Kind::timedOut)
            throw std::runtime_error(QStringLiteral("%1 did not finish within %2 ms and was stopped")
                                         .arg(commandText(call))
                                         .arg(timeout.count())
                                         .toStdString());
        throw std::runtime_error(QStringLiteral("%1 could not be started: %2")
                                     .arg(commandText(call), QString::fromUtf8(e.what()))
                                     .toStdString());
    }
    if (result.crashed || result.exitCode != 0 || (needsOutput && result.standardOutput.trimmed().isEmpty()))
        throw std::runtime_error(describeToolFailure(commandText(call), result).toStdString());
    co_return result;
}

QString outputText(const ProcessResult& result)
{
    QString text = QString::fromUtf8(result.standardOutput);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace desktop_proxy
