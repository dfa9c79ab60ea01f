/*
 * Runs a desktop settings tool through runCheckedTool. commandText decides what logs and errors
 * may show of the call, and outputText strips the output for reading back.
 */
#include "platform/linux/desktop_proxy_tool.h"

#include <QFileInfo>

#include <stdexcept>

namespace desktop_proxy {

QString commandText(const ToolCall& call)
{
    QStringList words{QFileInfo(call.program).fileName()};
    // A count of 0 shows only the tool's file name, and a count beyond the list shows every
    // argument.
    words += call.arguments.mid(0, call.shownArguments);
    return words.join(QLatin1Char(' '));
}

QCoro::Task<ProcessResult> runTool(std::shared_ptr<ProcessRunner> runner, ToolCall call,
                                   std::chrono::milliseconds timeout, bool needsOutput)
{
    CheckedToolRun run;
    run.commandText = commandText(call);
    run.program = std::move(call.program);
    run.arguments = std::move(call.arguments);
    run.timeout = timeout;
    run.needsOutput = needsOutput;
    return runCheckedTool(std::move(runner), std::move(run));
}

QString outputText(const ProcessResult& result)
{
    QString text = QString::fromUtf8(result.standardOutput);
    // Exactly one trailing line feed is removed. Other whitespace is left for the caller.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace desktop_proxy
