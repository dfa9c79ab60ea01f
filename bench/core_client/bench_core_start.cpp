// Start-up latency of the in-process core as the client sees it: the time
// from ClashCoreClient::startVPN(config) to its "connected" result, over N
// runs with stopVPN() in between. No helper is used (its socket path points
// nowhere). Prints the median total and the median beyond the settle pause.
// The pause is a coarse Qt timer, so it may end up to 5% early; when the
// controller answers the first probe, the overhead can come out negative.
//   build/bin/bench_core_start [--runs N]     (default 7)
#include "channel/clash_core_client.h"
#include "channel/mac_helper_rpc_client.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "common/json_fields.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

quint16 freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

QString minimalConfig(quint16 mixedPort, quint16 controllerPort)
{
    Json j = Json::object();
    j["mixed-port"] = mixedPort;
    j["external-controller"] = "127.0.0.1:" + std::to_string(controllerPort);
    j["secret"] = "bench-start";
    j["rules"] = Json::array({"MATCH,DIRECT"});
    return QString::fromStdString(j.dump());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

int usage(const char* self)
{
    std::fprintf(stderr, "usage: %s [--runs N]   (N >= 1, default 7)\n", self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == "--runs" && i + 1 < argc)
            value = argv[++i];
        else if (arg.rfind("--runs=", 0) == 0)
            value = arg.substr(7);
        else
            return usage(argv[0]);
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n < 1 || n > 1000) {
            std::fprintf(stderr, "--runs: expected a whole number from 1 to 1000, got \"%s\"\n", value.c_str());
            return 2;
        }
        runs = int(n);
    }

    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary HOME\n");
        return 1;
    }
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CACHE_HOME");
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    app.setOrganizationName("com.corvane");
    app.setApplicationName("Corvane");

    ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
    if (!AppLogger::init()) {
        std::fprintf(stderr, "cannot open the application log\n");
        return 1;
    }
    // Nobody listens here, so every start takes the in-process path.
    MacHelperRpcClient::instance().setSocketPathForTesting(home.path() + "/no-helper.sock");

    ClashCoreClient client;
    const double settleMs = double(client.settlePause.count());
    std::vector<double> totals;
    for (int run = 1; run <= runs; ++run) {
        const quint16 mixedPort = freePort();
        const quint16 controllerPort = freePort();
        if (mixedPort == 0 || controllerPort == 0 || mixedPort == controllerPort) {
            std::fprintf(stderr, "run %d: no free loopback ports\n", run);
            return 1;
        }
        const QString config = minimalConfig(mixedPort, controllerPort);

        QElapsedTimer timer;
        timer.start();
        const bool ok = QCoro::waitFor(client.startVPN(config));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!ok || client.currentState() != ClashCoreStatus::connected) {
            std::fprintf(stderr, "run %d: the core did not connect (state %s); see %s\n", run,
                         qPrintable(clashCoreStatusName(client.currentState())), qPrintable(AppLogger::logFilePath()));
            QCoro::waitFor(client.stopVPN());
            return 1;
        }
        totals.push_back(ms);
        std::printf("run %d: %.1f ms\n", run, ms);

        QCoro::waitFor(client.stopVPN());
        QCoreApplication::processEvents();
    }

    const double med = median(totals);
    std::printf("runs: %d\n", runs);
    std::printf("median startVPN -> connected: %.1f ms\n", med);
    std::printf("median beyond the %.0f ms settle pause: %.1f ms\n", settleMs, med - settleMs);
    AppLogger::resetForTesting();
    return 0;
}
