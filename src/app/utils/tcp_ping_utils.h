// Latency probes: a timed TCP connection, and the system's ping tool for
// nodes whose protocol runs over UDP. Both answer 10000 for every failure
// and never throw. Probes are non-blocking, so any number run at once on
// the event loop.
#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class TcpPingUtils
{
public:
    static constexpr qint64 kUnreachable = 10000;
    static constexpr int kTcpAttempts = 2;
    static constexpr int kIcmpCount = 3;
    static constexpr std::chrono::seconds kIcmpInterval{1};
    static constexpr std::chrono::seconds kIcmpReplyTimeout{2};
    static constexpr int kIcmpTtl = 255;
    // The tool's own limits end it within count × interval + reply time-out;
    // this only guards against a tool that never returns.
    static constexpr std::chrono::seconds kIcmpToolLimit{15};

    static QCoro::Task<qint64> ping(QString host, std::optional<qint64> port);
    static QCoro::Task<qint64> icmpPing(QString host);

    // The ping tool's arguments for this system (Linux iputils or macOS).
    static QStringList icmpArguments(const QString& host);
    // The first reply's time from the tool's output in whole milliseconds,
    // at least 1; none when no reply carries a time.
    static std::optional<qint64> parseFirstReplyMs(const QString& output);

    // Path of the ping tool ("ping", found on PATH, by default).
    static QString pingProgram;

private:
    static QCoro::Task<std::optional<qint64>> _tcpAttempt(QString host, quint16 port);
};
