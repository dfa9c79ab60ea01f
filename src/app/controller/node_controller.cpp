/*
 * Holds the node list, selected node, protocol choice and split-tunnelling type, loaded from
 * GlobalData at construction and written back together by persist() on each change. getDataAsync
 * fetches the node list from AppApi, carries earlier latencies over, settles the selection,
 * rebuilds the country sections, may auto-connect on the first load, and then pings. start and
 * stop drive the connection service, with m_startPresses letting a finished start tell whether it
 * was overtaken. Status changes from that service start or stop traffic monitoring and apply or
 * restore the system proxy. Coroutines run detached and check a QPointer to this after each await.
 */
#include "controller/node_controller.h"

#include "common/app_logger.h"
#include "common/service_locator.h"
#include "http/app_api.h"
#include "l10n/current_locale.h"
#include "l10n/s.h"
#include "model/global_data.h"
#include "services/config_transformer_service.h"
#include "services/node_ping_service.h"
#include "services/system_proxy_service.h"
#include "services/traffic_monitor_service.h"
#include "services/ui_feedback.h"
#include "services/vpn_connection_service.h"
#include "utils/country_display.h"

#include <QJSEngine>
#include <QJsonDocument>

#include <map>
#include <memory>

namespace {

// A JSON object as QML reads it (a map of plain values).
QVariant toVariant(const Json& object)
{
    // Round-trips through JSON text so that QJsonDocument builds the nested QVariant maps and
    // lists QML reads.
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.dump())).toVariant();
}

// Started without waiting; errors stay inside (logged by the callee).
template <class Owner>
void detach(QCoro::Task<void> task, Owner* owner)
{
    // The empty callback only ties the task to owner; it is not run if owner is gone by then.
    QCoro::connect(std::move(task), owner, [] {});
}

} // namespace

// The stored selection and list are loaded before any service call, so the models and the traffic
// service show the last session's node until the fresh list arrives.
NodeController::NodeController(Services services, QObject* parent)
    : QObject(parent)
    , m_connectionService(services.connection)
    , m_proxyService(services.proxy)
    , m_trafficService(services.traffic)
    , m_pingService(services.ping)
{
    const AppData& data = GlobalData::appData();
    m_selectNode = data.selectNode;
    m_nodeList = data.nodeList;
    m_protocol = data.protocol;
    m_bypasserType = data.bypasserType;
    m_firstLoad = true;
    m_nodeModel.setNodes(m_nodeList);

    if (m_trafficService)
        m_trafficService->setCurrentNode(m_selectNode);

    if (m_connectionService)
        connect(m_connectionService, &VpnConnectionService::statusChanged, this, &NodeController::_onStatusChanged);
    if (m_trafficService)
        connect(m_trafficService, &TrafficMonitorService::trafficStream, this, &NodeController::trafficChanged);
    // The speeds are written with the language's decimal separator.
    connect(&CurrentLocale::notifier(), &LanguageNotifier::changed, this, &NodeController::trafficChanged);

    // getData starts the network load without waiting, and the status read after it is
    // synchronous.
    getData();
    _loadInitialStatus();
}

NodeController* NodeController::create(QQmlEngine*, QJSEngine*)
{
    auto* controller = ServiceLocator::find<NodeController>();
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

NodeController::~NodeController()
{
    // Cutting the service connections first keeps their signals from reaching a controller being
    // destroyed.
    onClose();
}

void NodeController::onClose()
{
    // Drops every connection from these services to this object; the locale notifier connection
    // stays.
    if (m_connectionService)
        disconnect(m_connectionService, nullptr, this, nullptr);
    if (m_trafficService)
        disconnect(m_trafficService, nullptr, this, nullptr);
}

// The connection service mirrors the core's state from the moment it
// starts, so this needs no task.
void NodeController::_loadInitialStatus()
{
    if (m_connectionService)
        setVpnStatus(m_connectionService->currentStatus());
    // Called here because setVpnStatus emits only on a change and the status handler never runs
    // for a state already present.
    if (m_vpnStatus == ClashCoreStatus::connected)
        _onConnected();
}

// Writes all four mirrored fields and saves, whichever one changed.
void NodeController::persist()
{
    AppData& data = GlobalData::appData();
    data.selectNode = m_selectNode;
    data.nodeList = m_nodeList;
    data.protocol = m_protocol;
    data.bypasserType = m_bypasserType;
    GlobalData::save();
}

// ---------------------------------------------------------------- setters

void NodeController::setSelectNode(const VpnNode& node)
{
    // No equality check: every call updates traffic, persists and emits, even for the same node.
    m_selectNode = node;
    if (m_trafficService)
        m_trafficService->setCurrentNode(node);
    persist();
    emit selectNodeChanged();
}

void NodeController::setNodeList(std::vector<VpnNode> nodes)
{
    m_nodeList = std::move(nodes);
    m_nodeModel.setNodes(m_nodeList);
    persist();
    emit nodeListChanged();
}

void NodeController::setVpnStatus(ClashCoreStatus status)
{
    // A repeated status returns early, so it is emitted once.
    if (m_vpnStatus == status)
        return;
    m_vpnStatus = status;
    emit vpnStatusChanged();
}

void NodeController::setProtocol(const Json& choice)
{
    m_protocol = choice;
    persist();
    // A choice that is not an object, or whose type is not a number, checks the selection as type
    // 0 (Auto).
    const Json* type = choice.is_object() ? jsonf::member(choice, "type") : nullptr;
    selectNodeCheck(type && type->is_number() ? jsonf::intFromJsonTolerant(type) : 0);
    emit protocolChanged();
}

void NodeController::setProtocol(int type)
{
    // Only 0 to 2 exist; anything else is logged and nothing is stored.
    if (type < 0 || type > 2) {
        AppLogger::vpnError(QStringLiteral("Unknown protocol type"), QString::number(type));
        return;
    }
    setProtocol(protocolEntry(type));
}

QVariantMap NodeController::protocolMap() const
{
    if (!m_protocol || !m_protocol->is_object())
        return {};
    return toVariant(*m_protocol).toMap();
}

Json NodeController::protocolEntry(int type)
{
    // Texts come from S::text at call time, so entries built after a language switch are in the
    // new language, while m_protocol keeps the texts it was built with.
    const QString current = S::text("currents");
    const QString recommended = S::text("recommended");
    auto entry = [](int t, const QString& title, const QString& desc, const QString& subTitle) {
        return Json{{"type", t},
                    {"title", title.toStdString()},
                    {"desc", desc.toStdString()},
                    {"subTitle", subTitle.toStdString()}};
    };
    switch (type) {
    case 1:
        return entry(1, QStringLiteral("UDP"), S::text("simpleAndFastmaybeUnstableUnderCertainNetworkConditions"),
                     QStringLiteral("( ") + recommended + QStringLiteral(" )"));
    case 2:
        return entry(2, QStringLiteral("TCP"), S::text("theBalanceOfSpeedAndStabilityuniversalForAllNetworks"),
                     QString());
    // Any type other than 1 or 2 lands here and is built as type 0.
    default:
        return entry(0, S::text("auto"), S::text("corvaneWillSelectProtocolThatIsMostAppropriateForYour"),
                     QStringLiteral("( ") + current + QStringLiteral(": UDP )"));
    }
}

QVariantList NodeController::protocolEntries()
{
    QVariantList entries;
    for (int type : {0, 1, 2})
        entries.append(toVariant(protocolEntry(type)));
    return entries;
}

void NodeController::setBypasserType(int type)
{
    // An unchanged type returns before persisting.
    if (m_bypasserType == type)
        return;
    m_bypasserType = type;
    persist();
    emit bypasserTypeChanged();
}

QString NodeController::proxyPort() const
{
    return ConfigTransformerService::proxyPort();
}

void NodeController::setProxyPort(const QString& port)
{
    // The port lives in ConfigTransformerService; proxyPortChanged fires on every set, even an
    // unchanged one.
    ConfigTransformerService::setProxyPort(port);
    emit proxyPortChanged();
}

Json NodeController::rawRuleSet() const
{
    return ConfigTransformerService::rawRuleSet();
}

Traffic NodeController::traffic() const
{
    // Without a traffic service the view gets a default Traffic.
    return m_trafficService ? m_trafficService->currentTraffic() : Traffic{};
}

// ------------------------------------------------------------- node list

void NodeController::getData()
{
    detach(getDataAsync(), this);
}

QCoro::Task<void> NodeController::getDataAsync()
{
    // The QPointer becomes null if the controller is destroyed during the await; each step after
    // the await checks it.
    QPointer<NodeController> self(this);
    VpnNodeList answer;
    try {
        auto request = AppApi::getNodeList();
        answer = co_await request;
    } catch (const std::exception& e) {
        if (self)
            AppLogger::vpnError(QStringLiteral("Failed to get node list"), AppLogger::describe(e));
        co_return;
    }
    if (!self)
        co_return;
    // A reply without a list counts as empty: then no node is selected and the stored list is
    // replaced by an empty one.
    std::vector<VpnNode> received = answer.list.value_or(std::vector<VpnNode>{});
    bool selectionFound = false;
    for (VpnNode& node : received) {
        // A server delay fills a node with no measured ping; delay 120 with pingValue kUnknownPing
        // or 0 gives 120.
        if (node.delay.value_or(0) > 0 && (node.pingValue == VpnNode::kUnknownPing || node.pingValue == 0))
            node.pingValue = *node.delay;
        if (node.id == m_selectNode.id) {
            // The selection is set here, before the earlier ping is carried over below, so it
            // keeps the server delay.
            setSelectNode(node);
            selectionFound = true;
        }
        // A node already listed keeps its earlier pingValue, overriding the delay just copied.
        const auto previous =
            std::find_if(m_nodeList.begin(), m_nodeList.end(), [&](const VpnNode& p) { return p.id == node.id; });
        if (previous != m_nodeList.end())
            node.pingValue = previous->pingValue;
    }
    // A stored selection missing from the new list falls back to the first node.
    if (!selectionFound && !received.empty())
        setSelectNode(received.front());
    setNodeList(std::move(received));
    // Auto-connect runs only after the first successful load, once the list and selection are in
    // place.
    if (m_firstLoad) {
        m_firstLoad = false;
        if (GlobalData::appData().autoConnect)
            detach(start(), this);
    }
    initSection();
    // Probes run only while not connected.
    if (m_vpnStatus != ClashCoreStatus::connected)
        detach(ping(), this);
}

QString NodeController::areaDisplayName(const std::optional<QString>& area)
{
    // An area the resolver cannot name, including none, shows the autoSelect text.
    if (const std::optional<QString> name = resolveCountryName(area, CurrentLocale::get()))
        return *name;
    return S::text("autoSelect");
}

// Groups nodes by area, case-insensitively, in order of first appearance; each section's header is
// meant to be its fastest node the user may pick.
void NodeController::initSection()
{
    const qint64 userLevel = GlobalData::appData().userData.level;
    std::vector<VpnNodeSection> sections;
    for (const VpnNode& n : m_nodeList) {
        const QString area = n.area.value_or(QString()).toUpper();
        auto section = std::find_if(sections.begin(), sections.end(), [&](const VpnNodeSection& s) {
            return s.header.area.value_or(QString()).toUpper() == area;
        });
        if (section == sections.end()) {
            // The first node of an area becomes header and first entry whatever its level, id or
            // area.
            VpnNodeSection s;
            s.header = n;
            s.name = areaDisplayName(n.area);
            s.bestPing = n.pingValue;
            s.nodes = {n};
            sections.push_back(std::move(s));
            continue;
        }
        // Levels below 3 suit everyone, level 3 only users of level 2 or more; with userLevel 1, a
        // level-3 node at ping 20 does not replace a header at ping 80.
        const bool usable = n.level < 3 || (n.level == 3 && userLevel >= 2);
        if (n.pingValue < section->bestPing && usable) {
            section->header = n;
            section->bestPing = n.pingValue;
        }
        // A premium header is no use to a user who cannot pick it.
        if (section->header.level == 3 && userLevel < 2) {
            // Here the current node takes over whatever its ping or level.
            section->header = n;
            section->bestPing = n.pingValue;
        }
        // Later nodes with a negative id or area "auto" can become headers but are not listed.
        if (n.id.value_or(0) >= 0 && n.area != QStringLiteral("auto"))
            section->nodes.push_back(n);
    }
    m_sectionModel.setSections(std::move(sections));
}

// ------------------------------------------------------------ connecting

void NodeController::selectVpnNode(qint64 id)
{
    // A node without an id compares as 0, so id 0 also matches it.
    const auto listed =
        std::find_if(m_nodeList.begin(), m_nodeList.end(), [&](const VpnNode& n) { return n.id.value_or(0) == id; });
    if (listed != m_nodeList.end()) {
        selectVpnNode(VpnNode(*listed));
        return;
    }
    AppLogger::vpnError(QStringLiteral("No node to select"), QString::number(id));
}

void NodeController::selectVpnNode(const VpnNode& node)
{
    // A user below level 2 picking a level-3 node gets the recharge signal, and the selection
    // stays unchanged.
    if (GlobalData::appData().userData.level < 2 && node.level == 3) {
        emit rechargeRequested();
        return;
    }
    setSelectNode(node);
    UiFeedback::instance().closeTopRoute();
    detach(start(), this);
}

QCoro::Task<void> NodeController::start()
{
    QPointer<NodeController> self(this);
    // Starting needs a node below level 2 or a user above level 0; otherwise the premium dialog
    // shows and the status is left alone.
    if (!(m_selectNode.level < 2 || GlobalData::appData().userData.level > 0)) {
        UiFeedback::instance().showPremiumDialog();
        co_return;
    }
    setVpnStatus(ClashCoreStatus::connecting);
    // stop bumps the same counter, so a mismatch after the await means a later start or stop came
    // in. For example, start takes 5, stop makes it 6, and the failed attempt sees 5 ≠ 6 and
    // leaves the status.
    const quint64 press = ++m_startPresses;
    try {
        // Thrown so a missing service gets the same logging, toast and stop as a failed connect.
        if (!m_connectionService)
            throw std::runtime_error("connection service is not registered");
        auto attempt = m_connectionService->connect(m_selectNode, m_protocol);
        const bool ok = co_await attempt;
        // An attempt the user stopped is not a failed connection: the stop
        // already reported where things stand.
        if (self && !ok && press == m_startPresses)
            setVpnStatus(ClashCoreStatus::connectError);
    } catch (const std::exception& e) {
        const QString text = AppLogger::describe(e);
        AppLogger::vpnError(QStringLiteral("Failed to start VPN"), text);
        if (!text.isEmpty())
            UiFeedback::instance().toast(text);
        // stop runs only if the controller survives; it bumps the counter, disconnects and
        // restores the proxy.
        if (self)
            stop();
    }
}

void NodeController::stop()
{
    ++m_startPresses;
    if (m_connectionService)
        detach(m_connectionService->disconnect(), this);
    if (m_proxyService)
        detach(m_proxyService->restoreSystemProxy(), this);
}

void NodeController::startOrStop()
{
    // Start from the idle states or after an error; any other state, connecting included, stops.
    switch (m_vpnStatus) {
    case ClashCoreStatus::disconnected:
    case ClashCoreStatus::none:
    case ClashCoreStatus::connectError: detach(start(), this); break;
    default: stop(); break;
    }
}

void NodeController::_onStatusChanged(ClashCoreStatus status)
{
    setVpnStatus(status);
    if (status == ClashCoreStatus::connected) {
        _onConnected();
        return;
    }
    // Every status except connected stops monitoring; only disconnected and connectError restore
    // the proxy, so connecting leaves it as it is.
    _onDisconnected();
    if ((status == ClashCoreStatus::disconnected || status == ClashCoreStatus::connectError) && m_proxyService)
        detach(m_proxyService->restoreSystemProxy(), this);
}

void NodeController::_onConnected()
{
    if (m_trafficService) {
        m_trafficService->startTrafficMonitoring();
        m_trafficService->startTrafficReport();
    }
    if (!m_proxyService)
        return;
    // proxyPortNumber turns the stored port string into the number applied and shown.
    const int port = ConfigTransformerService::proxyPortNumber(proxyPort());
    // The connection stays up: programs pointed at the port still use it,
    // and the person is told which address that is.
    QCoro::connect(m_proxyService->applySystemProxy(port), this, [this, port](bool applied) {
        // The notice is skipped if the connection dropped before the proxy attempt finished.
        if (!applied && m_vpnStatus == ClashCoreStatus::connected)
            UiFeedback::instance().toast(
                S::text("systemProxyCouldNotBeSet").arg(QStringLiteral("127.0.0.1:%1").arg(port)), kProxyNoticeToast);
    });
}

void NodeController::_onDisconnected()
{
    if (m_trafficService) {
        m_trafficService->stopTrafficMonitoring();
        m_trafficService->stopTrafficReport();
    }
}

QCoro::Task<void> NodeController::ping()
{
    QPointer<NodeController> self(this);
    if (!m_pingService)
        co_return;
    // Probe a copy: a newer load may replace the list while the probes run.
    auto probed = std::make_shared<std::vector<VpnNode>>(m_nodeList);
    // The results are read back from this copy after the await; the shared_ptr keeps it alive
    // across the suspension.
    auto probes = m_pingService->pingAllNodes(*probed);
    co_await probes;
    if (!self)
        co_return;
    // The list, its sections and the selection show one node record each:
    // a latency measured here reaches all of them, and the stored list.
    // Indexed once (first node of an id wins): the list, every section and
    // the selection look their nodes up, a thousand nodes each.
    std::map<std::optional<qint64>, qint64> measured;
    // A node without an id is indexed under nullopt like any other key.
    for (const VpnNode& p : *probed)
        measured.emplace(p.id, p.pingValue);
    // A node whose id was not probed, such as one added by a newer load, keeps its own ping.
    const PingLookup pingOf = [&](const VpnNode& node) -> std::optional<qint64> {
        const auto match = measured.find(node.id);
        return match != measured.end() ? std::optional<qint64>(match->second) : std::nullopt;
    };
    for (VpnNode& node : m_nodeList)
        node.pingValue = pingOf(node).value_or(node.pingValue);
    m_selectNode.pingValue = pingOf(m_selectNode).value_or(m_selectNode.pingValue);
    m_nodeModel.refreshPings(m_nodeList);
    m_sectionModel.refreshPings(pingOf);
    persist();
    emit selectNodeChanged();
}

// ------------------------------------------------------------ protocol

bool NodeController::isUsable(qint64 nodeType, qint64 protocolType)
{
    // Protocol types 0 and 1 (Auto, UDP) take node types 0, 3 and 5; any other protocol type takes
    // 0, 1, 2 and 4. Node type 0 fits every protocol.
    if (protocolType == 0 || protocolType == 1)
        return nodeType == 0 || nodeType == 3 || nodeType == 5;
    return nodeType == 0 || nodeType == 1 || nodeType == 2 || nodeType == 4;
}

void NodeController::selectNodeCheck(qint64 protocolType)
{
    if (isUsable(m_selectNode.type, protocolType))
        return;
    // The replacement prefers, in turn, a fitting node of the same level and area, then a fitting
    // node of the same level, then any node of that level. With no same-level node it takes the
    // list's first node, and with an empty list it keeps the selection.
    std::vector<VpnNode> sameLevel;
    for (const VpnNode& n : m_nodeList)
        if (n.level == m_selectNode.level)
            sameLevel.push_back(n);
    if (sameLevel.empty()) {
        if (!m_nodeList.empty())
            setSelectNode(m_nodeList.front());
        return;
    }
    std::vector<VpnNode> usable;
    for (const VpnNode& n : sameLevel)
        if (isUsable(n.type, protocolType))
            usable.push_back(n);
    // With no fitting node at that level, the first same-level node is chosen even though it does
    // not fit either.
    if (usable.empty()) {
        setSelectNode(sameLevel.front());
        return;
    }
    const auto sameArea =
        std::find_if(usable.begin(), usable.end(), [&](const VpnNode& n) { return n.area == m_selectNode.area; });
    setSelectNode(sameArea != usable.end() ? *sameArea : usable.front());
}
