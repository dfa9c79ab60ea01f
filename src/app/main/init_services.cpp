/*
 * Builds the program's object graph at start-up. Services are registered in the service locator
 * first; then the controllers look them up and are connected to each other by signals.
 * initAppWiring runs both and keeps the controllers even when service registration throws. exitApp
 * takes the connection down at the end.
 */
#include "main/init_services.h"

#include "common/app_logger.h"
#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "model/global_data.h"
#include "platform/launch_at_login.h"
#include "platform/platform_backends.h"
#include "services/ui_feedback.h"

#include "services/config_transformer_service.h"
#include "services/node_ping_service.h"
#include "services/system_proxy_service.h"
#include "services/traffic_monitor_service.h"
#include "services/vpn_connection_service.h"
#include <QCoreApplication>

void initServices()
{
    // The config service is registered before initSrs runs, so a failed rule-set copy is only
    // logged and the same service is still handed to the VPN connection service below.
    auto* config = ServiceLocator::put(std::make_unique<ConfigTransformerService>());
    try {
        config->initSrs();
    } catch (const std::exception& e) {
        AppLogger::vpnError(QStringLiteral("initSrs failed; continuing without bundled rule-sets"),
                            AppLogger::describe(e));
    }
    ServiceLocator::put(std::make_unique<NodePingService>());
    ServiceLocator::put(std::make_unique<SystemProxyService>());
    ServiceLocator::put(std::make_unique<TrafficMonitorService>(ClashCoreClient::instance()));
    ServiceLocator::put(
        std::make_unique<VpnConnectionService>(ClashCoreClient::instance(), config, MacHelperClient::instance()));
}

void initControllers()
{
    auto* user = ServiceLocator::put(std::make_unique<UserController>(true, UserPlatform::installed()));
    UserController::registerAsGuestLogin(user);
    // Services that failed to register are missing here; the controller
    // leaves their part out.
    NodeController::Services services;
    services.connection = ServiceLocator::find<VpnConnectionService>();
    services.proxy = ServiceLocator::find<SystemProxyService>();
    services.traffic = ServiceLocator::find<TrafficMonitorService>();
    services.ping = ServiceLocator::find<NodePingService>();
    auto* node = ServiceLocator::put(std::make_unique<NodeController>(services));
    // These connections let one controller ask another for work without either holding a pointer
    // to the other.
    QObject::connect(node, &NodeController::rechargeRequested, user, &UserController::toRecharge);
    QObject::connect(user, &UserController::nodeListRequested, node, &NodeController::getData);
    // The list depends on the account, and a load that raced the first
    // sign-in was refused: fetch it again once signed in.
    QObject::connect(user, &UserController::signedIn, node, &NodeController::getData);

    // An already registered LaunchAtLogin is kept; only when none exists is the platform one
    // created for this executable's path.
    if (!ServiceLocator::find<LaunchAtLogin>()) {
        ServiceLocator::put<LaunchAtLogin>(
            makePlatformLaunchAtLogin(QStringLiteral("Corvane"), QCoreApplication::applicationFilePath()));
    }
    auto* common = ServiceLocator::put(std::make_unique<CommonController>(ServiceLocator::find<LaunchAtLogin>()));
    QObject::connect(common, &CommonController::nodeListRefreshRequested, node, &NodeController::getData);
    QObject::connect(common, &CommonController::accountRefreshRequested, user, &UserController::getData);
    QObject::connect(&UiFeedback::instance(), &UiFeedback::pageRequested, common, &CommonController::toPage);
}

void initAppWiring(const std::function<void()>& services)
{
    // Only std::exception is caught here. The error is logged and the controllers are still
    // created, so the UI comes up with whatever services registered before the throw.
    try {
        services();
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("initServices failed; bringing up UI anyway"), AppLogger::describe(e));
    }
    initControllers();
}

QCoro::Task<void> exitApp()
{
    try {
        NodeController* node = ServiceLocator::find<NodeController>();
        // Only a connected VPN is stopped. The system proxy is restored after the core stop has
        // finished, and only when that service is registered.
        if (node && node->vpnStatus() == ClashCoreStatus::connected) {
            auto stop = ClashCoreClient::instance().stopVPN();
            co_await stop;
            if (auto* proxy = ServiceLocator::find<SystemProxyService>()) {
                auto restore = proxy->restoreSystemProxy();
                co_await restore;
            }
        }
    } catch (const std::exception& e) {
        // An exception from either await is logged and swallowed, so the coroutine completes
        // normally for the caller.
        AppLogger::error(QStringLiteral("exitApp failed"), AppLogger::describe(e));
    }
}
