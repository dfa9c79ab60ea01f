// The controller behind the home screen: node list and country sections,
// the selected node, protocol and split-tunnelling choices, the local proxy
// port, and connecting. On every connection status it starts or stops
// traffic monitoring and applies or restores the system proxy.
#pragma once

#include "bean/traffic.h"
#include "bean/vpn_node_section.h"
#include "channel/clash_core_client.h"
#include "controller/node_list_models.h"
#include "model/vpn_node.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class VpnConnectionService;
class SystemProxyService;
class TrafficMonitorService;
class NodePingService;
class ConfigTransformerService;

class NodeController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int vpnStatus READ vpnStatusValue NOTIFY changed)
    Q_PROPERTY(QString proxyPort READ proxyPort WRITE setProxyPort NOTIFY changed)
    Q_PROPERTY(int bypasserType READ bypasserType WRITE setBypasserType NOTIFY changed)
    Q_PROPERTY(QObject* sections READ sectionModel CONSTANT)
    Q_PROPERTY(QObject* nodes READ nodeModel CONSTANT)
public:
    static constexpr int kFallbackProxyPort = 7892;

    // Finds the five services in the registry; call after they are registered.
    explicit NodeController(QObject* parent = nullptr);
    ~NodeController() override;
    void onClose();

    void getData();
    QCoro::Task<void> getDataAsync();
    void selectVpnNode(const VpnNode& node);
    QCoro::Task<void> start();
    void stop();
    Q_INVOKABLE void startOrStop();
    QCoro::Task<void> ping();
    void initSection();
    void selectNodeCheck(qint64 protocolType);
    static bool isUsable(qint64 nodeType, qint64 protocolType);

    const VpnNode& selectNode() const { return m_selectNode; }
    void setSelectNode(const VpnNode& node);
    const std::vector<VpnNode>& nodeList() const { return m_nodeList; }
    void setNodeList(std::vector<VpnNode> nodes);
    const std::vector<VpnNodeSection>& sectionList() const { return m_sectionModel.sections(); }
    ClashCoreStatus vpnStatus() const { return m_vpnStatus; }
    int vpnStatusValue() const { return static_cast<int>(m_vpnStatus); }
    void setVpnStatus(ClashCoreStatus status);
    const std::optional<Json>& protocol() const { return m_protocol; }
    void setProtocol(const Json& choice);
    int bypasserType() const { return static_cast<int>(m_bypasserType); }
    void setBypasserType(int type);
    QString proxyPort() const;
    void setProxyPort(const QString& port);
    Json rawRuleSet() const;
    Traffic traffic() const;

    VpnNodeSectionModel* sectionModel() { return &m_sectionModel; }
    VpnNodeListModel* nodeModel() { return &m_nodeModel; }

    // The display name of an area in the interface language.
    static QString areaDisplayName(const std::optional<QString>& area);

signals:
    void changed();
    // A free user picked a premium node: the user controller opens the
    // purchase page.
    void rechargeRequested();

private:
    void _onStatusChanged(ClashCoreStatus status);
    void _onConnected();
    void _onDisconnected();
    void _loadInitialStatus();
    void persist();

    VpnNode m_selectNode;
    std::vector<VpnNode> m_nodeList;
    ClashCoreStatus m_vpnStatus = ClashCoreStatus::none;
    std::optional<Json> m_protocol;
    qint64 m_bypasserType = 0;
    bool m_firstLoad = true;
    // Moves on with every start and stop, so a start can tell it was stopped.
    quint64 m_startPresses = 0;
    VpnNodeSectionModel m_sectionModel;
    VpnNodeListModel m_nodeModel;

    QPointer<VpnConnectionService> m_connectionService;
    QPointer<SystemProxyService> m_proxyService;
    QPointer<TrafficMonitorService> m_trafficService;
    QPointer<NodePingService> m_pingService;
    QPointer<ConfigTransformerService> m_configService;
    QString m_proxyPortFallback; // when no configuration service is registered
};
