/*
 * Writes timestamped, levelled lines to one append-only log file and rotates it into a single
 * backup once the next line would push it past kRotationBytes. All state lives in one LoggerState
 * built on first use and guarded by its mutex. Every public logging call formats its text and
 * funnels into _persist, which locks, filters by threshold, rotates if needed and writes. Until
 * init opens the file, lines are dropped. install redirects Qt's message handler so Qt output
 * lands in the same file and still reaches the handler that was there before.
 */
#include "common/app_logger.h"

#include "common/clash_const.h"
#include "common/clock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct LoggerState
{
    // Qt may deliver messages from its own threads; the mutex keeps lines
    // whole. It is uncontended in practice: only the UI thread logs.
    std::mutex mutex;
    // Lines below this level are dropped; with info, debug lines never reach the file.
    AppLogLevel threshold = AppLogLevel::info;
    QString logDirectory;
    QString logFile;
    // -1 means no open file, and _persist drops every line while it holds.
    int logSink = -1;
    // Seeded from the file's length at init, so rotation also counts lines written by earlier
    // runs.
    std::int64_t bytesWritten = 0;
    bool installed = false;
    QtMessageHandler previousHandler = nullptr;
};

LoggerState& state()
{
    // Built on first use, so any function may run first.
    static LoggerState s;
    return s;
}

// Set while the previous handler prints, so our own capture is not re-entered.
thread_local bool t_noCapture = false;

const char* levelName(AppLogLevel level)
{
    switch (level) {
    case AppLogLevel::debug: return "DEBUG";
    case AppLogLevel::info: return "INFO";
    case AppLogLevel::warn: return "WARN";
    case AppLogLevel::error: return "ERROR";
    }
    // Reached only for values outside the enum.
    return "INFO";
}

QString moduleTag(LogModule module)
{
    switch (module) {
    case LogModule::core: return QStringLiteral("CORE");
    case LogModule::http: return QStringLiteral("HTTP");
    case LogModule::proxy: return QStringLiteral("PROXY");
    case LogModule::traffic: return QStringLiteral("TRAFFIC");
    case LogModule::ui: return QStringLiteral("UI");
    case LogModule::vpn: return QStringLiteral("VPN");
    }
    // An unknown module gives an empty tag, so its line starts with "[] ".
    return {};
}

int openSink(const QString& path, bool truncate)
{
    // Append mode keeps earlier lines for init; truncate is used right after rotation. O_CLOEXEC
    // keeps the descriptor out of exec'd child processes, and mode 0600 applies only when the file
    // is created.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    return ::open(QFile::encodeName(path).constData(), flags, 0600);
}

void writeAll(int fd, const char* data, std::size_t size)
{
    // Loops because write may accept fewer bytes than asked; an interrupted call is retried, and
    // any other error abandons the rest of the line.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // write errors are not reported to callers
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void captureQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt debug and info messages are logged at info, so they pass the default threshold.
    if (!t_noCapture && !message.isEmpty()) {
        // The windowing layer's own complaints are errors nobody handled.
        const bool platform = context.category && qstrncmp(context.category, "qt.qpa", 6) == 0;
        if (platform && type != QtDebugMsg && type != QtInfoMsg)
            AppLogger::error(QStringLiteral("PlatformDispatcher error: ") + message);
        else
            AppLogger::info(message);
    }
    LoggerState& s = state();
    if (s.previousHandler) {
        // Set around the forward so any Qt message the previous handler emits is only forwarded,
        // not logged a second time.
        t_noCapture = true;
        s.previousHandler(type, context, message);
        t_noCapture = false;
    }
}

} // namespace

bool AppLogger::init()
{
    LoggerState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.threshold = AppLogLevel::info;
        s.logDirectory = ClashCoreConst::logPath();
        s.logFile = s.logDirectory + QStringLiteral("/app.log");
        // Closing the old descriptor lets init run again without leaking it.
        if (s.logSink >= 0) {
            ::close(s.logSink);
            s.logSink = -1;
        }
        // On either failure below, logSink stays -1 and later lines are dropped.
        if (!QDir().mkpath(s.logDirectory)) {
            std::fprintf(stderr, "Corvane: cannot create the log folder %s; running without a log file\n",
                         qPrintable(s.logDirectory));
            return false;
        }
        // The logs name nodes, addresses and accounts: for the user only.
        ::chmod(QFile::encodeName(s.logDirectory).constData(), 0700);
        const int fd = openSink(s.logFile, false);
        if (fd < 0) {
            std::fprintf(stderr, "Corvane: cannot open the log file %s (%s); running without a log file\n",
                         qPrintable(s.logFile), std::strerror(errno));
            return false;
        }
        // The end offset is the file's current length; if lseek fails and returns -1, the count
        // starts at 0.
        const off_t length = ::lseek(fd, 0, SEEK_END);
        s.bytesWritten = length > 0 ? length : 0;
        s.logSink = fd;
    }
    // Runs after the lock block ends, because _persist takes the same non-recursive mutex and
    // would deadlock inside it.
    info(QStringLiteral("app logger initialized"));
    return true;
}

void AppLogger::install()
{
    LoggerState& s = state();
    // A second call would record captureQtMessage as its own previous handler, and each message
    // would then be forwarded to itself without end.
    if (s.installed)
        return;
    s.installed = true;
    s.previousHandler = qInstallMessageHandler(captureQtMessage);
}

void AppLogger::info(const QString& message)
{
    _persist(AppLogLevel::info, message);
}
void AppLogger::warn(const QString& message)
{
    _persist(AppLogLevel::warn, message);
}

void AppLogger::error(const QString& message, const QString& error, const QString& stackTrace)
{
    _persist(AppLogLevel::error, formatErrorLine(message, error, stackTrace));
}

void AppLogger::ui(const QString& m, AppLogLevel l)
{
    logModule(LogModule::ui, l, m);
}
void AppLogger::core(const QString& m, AppLogLevel l)
{
    logModule(LogModule::core, l, m);
}
void AppLogger::vpn(const QString& m, AppLogLevel l)
{
    logModule(LogModule::vpn, l, m);
}
void AppLogger::http(const QString& m, AppLogLevel l)
{
    logModule(LogModule::http, l, m);
}
void AppLogger::traffic(const QString& m, AppLogLevel l)
{
    logModule(LogModule::traffic, l, m);
}
void AppLogger::proxy(const QString& m, AppLogLevel l)
{
    logModule(LogModule::proxy, l, m);
}

void AppLogger::coreError(const QString& m, const QString& e, const QString& st)
{
    logModuleError(LogModule::core, m, e, st);
}
void AppLogger::vpnError(const QString& m, const QString& e, const QString& st)
{
    logModuleError(LogModule::vpn, m, e, st);
}
void AppLogger::httpError(const QString& m, const QString& e, const QString& st)
{
    logModuleError(LogModule::http, m, e, st);
}
void AppLogger::trafficError(const QString& m, const QString& e, const QString& st)
{
    logModuleError(LogModule::traffic, m, e, st);
}
void AppLogger::proxyError(const QString& m, const QString& e, const QString& st)
{
    logModuleError(LogModule::proxy, m, e, st);
}

void AppLogger::logModule(LogModule module, AppLogLevel level, const QString& message)
{
    _persist(level, formatModuleLine(module, message));
}

void AppLogger::logModuleError(LogModule module, const QString& message, const QString& error,
                               const QString& stackTrace)
{
    _persist(AppLogLevel::error, formatModuleLine(module, formatErrorLine(message, error, stackTrace)));
}

QString AppLogger::formatModuleLine(LogModule module, const QString& message)
{
    // For example, http with "request failed" becomes "[HTTP] request failed".
    return u'[' + moduleTag(module) + QStringLiteral("] ") + message;
}

QString AppLogger::formatErrorLine(const QString& message, const QString& error, const QString& stackTrace)
{
    QString out = message;
    // Null and empty differ: QString() adds nothing, while an empty but non-null error still
    // appends ": ".
    if (!error.isNull())
        out += QStringLiteral(": ") + error;
    if (!stackTrace.isNull())
        out += u'\n' + stackTrace;
    return out;
}

QString AppLogger::formatTimestamp(std::int64_t micros)
{
    std::int64_t secs = micros / 1'000'000;
    std::int64_t sub = micros % 1'000'000;
    // % keeps the sign of micros, so a negative value borrows a second: micros -1 gives secs -1
    // and sub 999999, which prints ms 999 and us 999.
    if (sub < 0) {
        sub += 1'000'000;
        secs -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    const int ms = static_cast<int>(sub / 1000);
    const int us = static_cast<int>(sub % 1000);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    // 1'500'000 ends in ".500"; 1'500'001 ends in ".500001".
    if (us != 0)
        n += std::snprintf(buf + n, sizeof buf - n, "%03d", us);
    return QString::fromLatin1(buf, n);
}

QString AppLogger::describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString AppLogger::logFilePath()
{
    std::lock_guard lock(state().mutex);
    // Returns a copy taken under the lock.
    return state().logFile;
}

bool AppLogger::isOpen()
{
    std::lock_guard lock(state().mutex);
    return state().logSink >= 0;
}

std::int64_t AppLogger::bytesWritten()
{
    std::lock_guard lock(state().mutex);
    return state().bytesWritten;
}

void AppLogger::resetForTesting()
{
    LoggerState& s = state();
    std::lock_guard lock(s.mutex);
    // threshold and the installed Qt handler are left as they are.
    if (s.logSink >= 0)
        ::close(s.logSink);
    s.logSink = -1;
    s.bytesWritten = 0;
    s.logDirectory.clear();
    s.logFile.clear();
}

void AppLogger::_persist(AppLogLevel level, const QString& text)
{
    LoggerState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.logSink < 0)
        return;
    // Relies on the enum order debug < info < warn < error.
    if (level < s.threshold)
        return;
    using namespace std::chrono;
    // Reads Clock, so tests that pin the clock get fixed timestamps.
    const std::int64_t micros = duration_cast<microseconds>(Clock::now().time_since_epoch()).count();
    QByteArray line;
    // Each UTF-16 unit becomes at most three UTF-8 bytes, and 48 covers the prefix.
    line.reserve(48 + text.size() * 3);
    line += '[';
    line += formatTimestamp(micros).toLatin1();
    line += "] ";
    line += levelName(level);
    line += ' ';
    line += text.toUtf8();
    line += '\n';
    // Rotation is decided before writing, so the line opens the fresh file. With bytesWritten at
    // kRotationBytes - 10, a 20-byte line goes into the new file and the count becomes 20.
    _rotateIfNeeded(line.size());
    writeAll(s.logSink, line.constData(), static_cast<std::size_t>(line.size()));
    s.bytesWritten += line.size();
}

// Called with the state's mutex held.
void AppLogger::_rotateIfNeeded(std::int64_t n)
{
    LoggerState& s = state();
    // Also does nothing when no file is known or none is open.
    if (s.logFile.isEmpty() || s.logSink < 0 || s.bytesWritten + n <= kRotationBytes)
        return;
    ::close(s.logSink);
    s.logSink = -1;
    const QString previous = s.logDirectory + QStringLiteral("/app.log.1");
    // Only one backup is kept: the old app.log.1 is deleted before app.log takes its name.
    QFile::remove(previous);
    QFile::rename(s.logFile, previous);
    // If reopening fails, logSink stays -1 and _persist drops later lines.
    s.logSink = openSink(s.logFile, true);
    s.bytesWritten = 0;
}
