// Log throughput and the cost of one AppData save.
//   build/bin/bench_foundation --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "model/global_data.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// 200,000 info entries, which crosses one rotation when the file starts
// just below the limit.
void BM_Log200kEntries(benchmark::State& state)
{
    const QString text = QStringLiteral("[VPN] connection status changed to connected (node 42, port 20080)");
    for (auto _ : state) {
        // Resetting the logger, wiping the log directory and pre-sizing app.log all happen outside
        // the timed part, so each iteration starts from the same state.
        state.PauseTiming();
        AppLogger::resetForTesting();
        QDir(ClashCoreConst::logPath()).removeRecursively();
        QDir().mkpath(ClashCoreConst::logPath());
        {
            QFile f(ClashCoreConst::logPath() + "/app.log");
            f.open(QIODevice::WriteOnly);
            // Leaves 10,000,000 bytes below kRotationBytes. If each entry holds the 66-character
            // text, 200,000 entries add over 13 MB, enough to cross the limit. The inner scope
            // closes the file before AppLogger::init opens it.
            f.resize(AppLogger::kRotationBytes - 10'000'000);
        }
        AppLogger::init();
        state.ResumeTiming();
        for (int i = 0; i < 200'000; ++i)
            AppLogger::info(text);
    }
    state.SetItemsProcessed(state.iterations() * 200'000);
}
BENCHMARK(BM_Log200kEntries)->Unit(benchmark::kMillisecond);

void BM_SaveAppData2000Nodes(benchmark::State& state)
{
    // Fills the global node list once, outside the loop, so every iteration saves the same 2000
    // nodes.
    AppData& data = GlobalData::appData();
    data.nodeList.clear();
    for (int i = 0; i < 2000; ++i) {
        VpnNode n;
        n.id = i;
        n.name = QStringLiteral("Node %1").arg(i);
        n.area = QStringLiteral("JP");
        n.connAddress = QStringLiteral("node%1.example.net").arg(i);
        n.connPort = 443;
        n.protocolType = QStringLiteral("vless");
        data.nodeList.push_back(n);
    }
    for (auto _ : state)
        GlobalData::instance().saveAppData(true);
}
BENCHMARK(BM_SaveAppData2000Nodes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Paths derived from HOME point into a temporary directory that is removed when main returns.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    QCoreApplication app(argc, argv);
    app.setOrganizationName("com.corvane");
    app.setApplicationName("Corvane");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppLogger::resetForTesting();
    return 0;
}
