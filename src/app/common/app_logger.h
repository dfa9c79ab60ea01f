// The program's one log: "<runtime dir>/log/app.log", rotated into
// "app.log.1" at 20 MiB, with module tags and error formatting. Qt's own
// messages (qDebug/qWarning, QML console output) are captured into it too.
#pragma once

#include <QString>
#include <cstdint>
#include <exception>

enum class AppLogLevel { debug, info, warn, error };
enum class LogModule { core, http, proxy, traffic, ui, vpn };

class AppLogger
{
public:
    static constexpr std::int64_t kRotationBytes = 20'971'520;

    // Opens (creating as needed) the log file for appending. When the folder
    // or file cannot be created the program goes on without a log file and
    // one line on standard error says where and why; returns false then.
    static bool init();
    // Routes Qt's message output into the log as well as the console. Once.
    static void install();

    static void info(const QString& message);
    static void warn(const QString& message);
    // A null `error` or `stackTrace` (QString()) means "none".
    static void error(const QString& message, const QString& error = {}, const QString& stackTrace = {});

    static void ui(const QString& message, AppLogLevel level = AppLogLevel::info);
    static void core(const QString& message, AppLogLevel level = AppLogLevel::info);
    static void vpn(const QString& message, AppLogLevel level = AppLogLevel::info);
    static void http(const QString& message, AppLogLevel level = AppLogLevel::info);
    static void traffic(const QString& message, AppLogLevel level = AppLogLevel::info);
    static void proxy(const QString& message, AppLogLevel level = AppLogLevel::info);

    static void coreError(const QString& message, const QString& error = {}, const QString& stackTrace = {});
    static void vpnError(const QString& message, const QString& error = {}, const QString& stackTrace = {});
    static void httpError(const QString& message, const QString& error = {}, const QString& stackTrace = {});
    static void trafficError(const QString& message, const QString& error = {}, const QString& stackTrace = {});
    static void proxyError(const QString& message, const QString& error = {}, const QString& stackTrace = {});

    static void logModule(LogModule module, AppLogLevel level, const QString& message);
    static void logModuleError(LogModule module, const QString& message, const QString& error,
                               const QString& stackTrace = {});

    static QString formatModuleLine(LogModule module, const QString& message);
    static QString formatErrorLine(const QString& message, const QString& error, const QString& stackTrace);
    // "2024-03-07T14:05:09.123" (+ "456" when the microseconds are not zero).
    static QString formatTimestamp(std::int64_t microsSinceEpoch);

    // The text form of a caught exception, for the `error` arguments above.
    static QString describe(const std::exception& e);

    static QString logFilePath();
    static bool isOpen();
    static std::int64_t bytesWritten();

    // Tests only: close the file and forget all state so init can run again.
    static void resetForTesting();

private:
    static void _persist(AppLogLevel level, const QString& text);
    static void _rotateIfNeeded(std::int64_t n);
};
