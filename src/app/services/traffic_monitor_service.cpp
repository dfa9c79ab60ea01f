/*
 * Wires the service's two parts to the core and the registry hooks. The constructor sets the
 * default report sender and interval and forwards each speed reading as the service's own signal;
 * the start and stop calls hand the current settings to LiveSpeedStream and UsageReportQueue.
 */
#include "services/traffic_monitor_service.h"

#include "common/app_config.h"
#include "http/app_api.h"

TrafficMonitorService::TrafficMonitorService(ClashCoreClient& core, QObject* parent)
    : QObject(parent)
    , m_speeds(core)
    // Through the member rather than a copy of it: tests put their own
    // sender in its place after construction.
    , m_reports(core, [this](Json body) { return reportSender(std::move(body)); })
{
    // The m_reports lambda reads this member each time it is called, so this default and any later
    // replacement both take effect.
    reportSender = [](Json body) { return AppApi::reportUserTraffic(std::move(body)); };
    // The config gives seconds, for example 60, which becomes 60000 ms.
    reportInterval = std::chrono::seconds(AppConfig::get().usageReportIntervalSeconds);
    connect(&m_speeds, &LiveSpeedStream::trafficStream, this, &TrafficMonitorService::trafficStream);
}

TrafficMonitorService::~TrafficMonitorService() = default;

void TrafficMonitorService::onInit()
{
    m_reports.load();
}

void TrafficMonitorService::onClose()
{
    stopTrafficMonitoring();
    stopTrafficReport();
}

void TrafficMonitorService::startTrafficMonitoring()
{
    m_speeds.start(keepAlivePing);
}

void TrafficMonitorService::stopTrafficMonitoring()
{
    m_speeds.stop();
}

void TrafficMonitorService::startTrafficReport()
{
    m_reports.start(reportInterval);
}

void TrafficMonitorService::stopTrafficReport()
{
    m_reports.stop();
}
