// A loopback stand-in for the core's "/traffic" stream sends 10 messages a
// second to the traffic monitor; prints the process's CPU time (user +
// system) as a share of one core, with and without the stream.
#include "channel/clash_core_client.h"
#include "services/traffic_monitor_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Runs the loop for `seconds`; the share of one core used meanwhile.
double measure(int seconds)
{
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    QWebSocketServer server(QStringLiteral("traffic"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    QList<QWebSocket*> clients;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* c = server.nextPendingConnection())
            clients << c;
    });
    QTimer sender;
    qint64 n = 0;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        ++n;
        const QString message = QStringLiteral("{\"up\": %1, \"down\": %2}").arg(n * 1000).arg(n * 50000);
        for (QWebSocket* c : clients)
            c->sendTextMessage(message);
    });
    sender.start(100);

    const double idle = measure(seconds);

    ClashCoreClient::instance().controllerAddress = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    TrafficMonitorService service;
    qint64 received = 0;
    QObject::connect(&service, &TrafficMonitorService::trafficStream, [&](const Traffic&) { ++received; });
    service.startTrafficMonitoring();
    const double streaming = measure(seconds);
    service.stopTrafficMonitoring();

    std::printf("%d s at 10 msg/s: %lld messages received; CPU %.3f%% of one core while streaming, %.3f%% without "
                "the monitor (sender alone); monitor's share %.3f%%\n",
                seconds, static_cast<long long>(received), streaming * 100, idle * 100, (streaming - idle) * 100);
    return 0;
}
