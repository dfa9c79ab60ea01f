// Running a desktop's settings tool (gsettings, kreadconfig, kwriteconfig,
// dbus-send) for the system proxy back-ends, with the same safety as the
// macOS tool: an argument list (no shell), a time limit after which the
// tool is killed and awaited, and a failure that names the command but never
// the values written (a proxy address may carry a password).
#pragma once

#include "platform/process_runner.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace desktop_proxy {

struct ToolCall
{
    QString program;
    QStringList arguments;
    // How many leading arguments the log and error texts may show.
    int shownArguments = 0;
};

// The command as log lines show it: the tool's name and the shown arguments.
QString commandText(const ToolCall& call);

// Throws std::runtime_error when the tool cannot start, runs past `timeout`
// (it is killed first), crashes, exits non-zero, or, with `needsOutput`,
// prints nothing.
QCoro::Task<ProcessResult> runTool(std::shared_ptr<ProcessRunner> runner, ToolCall call,
                                   std::chrono::milliseconds timeout, bool needsOutput);

// The standard output without the one line feed the tool ends it with.
QString outputText(const ProcessResult& result);

} // namespace desktop_proxy
