// The whole client with its window, offscreen, against the service simulator
// and the fake networksetup, started as the program starts it. For the
// screen tests.
#pragma once

#include "channel/clash_core_client.h"
#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/clash_const.h"
#include "main/app_shell.h"
#include "model/global_data.h"
#include "model/json_converter_registry.h"
#include "platform/platform_backends.h"
#include "ui/corv_app.h"

#include "../e2e/e2e_support.h"
#include "free_port.h"
#include "quick_find.h"

#include <QSignalSpy>

namespace corvane_test {

// `beforeStart` makes a test's last changes to the stored state. The window
// is shown unless the stored state says to start in the background.
inline std::unique_ptr<AppShell> startShellAgainstSim(Watchdog& watchdog, e2e::SimProcess& sim, const QString& work,
                                                      AppShell::Options options,
                                                      const std::function<void()>& beforeStart = {})
{
    if (!e2e::setUpScenario(watchdog, sim, work))
        return nullptr;
    AppConfig config;
    config.serviceBaseUrl = sim.baseUrl();
    config.proxyToolPath = QStringLiteral(CORVANE_SOURCE_DIR "/tests/fixtures/networksetup");
    config.helperSocketPath = work + "/no-helper.sock";
    config.geoIpSourceA = config.geoIpSourceB = config.geoIpSourceC = "http://127.0.0.1:1";
    AppConfig::setForTesting(config);

    ClashCoreConst::setAppSupportPath(ClashCoreConst::runtimeDir());
    if (!AppLogger::init())
        return nullptr;
    initJsonConverters();
    installPlatformBackends();
    GlobalData::instance().init();
    if (!QCoro::waitFor(ClashCoreClient::instance().initBinary()))
        return nullptr;
    // A free port for the local proxy: the default one may be taken.
    GlobalData::appData().proxyPort = QString::number(freePort());
    GlobalData::appData().currentLocale = QStringLiteral("en");
    if (beforeStart)
        beforeStart();

    auto shell = std::make_unique<AppShell>(std::move(options));
    QSignalSpy windowReady(&CorvApp::instance(), &CorvApp::windowReady);
    if (!shell->start() || !windowReady.wait(10000))
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    while (!(CorvApp::instance().ready() && findItem(shell->window(), "mainPage")) && clock.elapsed() < 20000)
        QTest::qWait(20);
    return findItem(shell->window(), "mainPage") ? std::move(shell) : nullptr;
}

} // namespace corvane_test
