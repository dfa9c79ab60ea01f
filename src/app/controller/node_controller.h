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
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

class VpnConnectionService;
class SystemProxyService;
class TrafficMonitorService;
class NodePingService;
class QQmlEngine;
class QJSEngine;

// What the node controller drives; any of them may be missing (tests that
// exercise only the list), and then that part does nothing.
struct NodeControllerServices
{
    VpnConnectionService* connection = nullptr;
    SystemProxyService* proxy = nullptr;
    TrafficMonitorService* traffic = nullptr;
    NodePingService* ping = nullptr;
};

class NodeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(clash_core::ClashCoreStatus vpnStatus READ vpnStatus NOTIFY vpnStatusChanged)
    Q_PROPERTY(QString proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(int bypasserType READ bypasserType WRITE setBypasserType NOTIFY bypasserTypeChanged)
    Q_PROPERTY(Traffic traffic READ traffic NOTIFY trafficChanged)
    Q_PROPERTY(VpnNodeView selectNode READ selectNodeView NOTIFY selectNodeChanged)
    Q_PROPERTY(QVariantMap protocol READ protocolMap NOTIFY protocolChanged)
    Q_PROPERTY(QAbstractListModel* sections READ sectionModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* nodes READ nodeModel CONSTANT)
public:
    using Services = NodeControllerServices;
    // Long enough to read the address it gives.
    static constexpr std::chrono::milliseconds kProxyNoticeToast{5000};

    // Needs its services: QML must not make a second controller of its own.
    explicit NodeController(Services services, QObject* parent = nullptr);
    ~NodeController() override;
    void onClose();
    // The instance the start-up wiring registered.
    static NodeController* create(QQmlEngine*, QJSEngine*);

    void getData();
    QCoro::Task<void> getDataAsync();
    void selectVpnNode(const VpnNode& node);
    // The same for a screen: the node with this id in the list or a section.
    Q_INVOKABLE void selectVpnNode(qint64 id);
    QCoro::Task<void> start();
    void stop();
    Q_INVOKABLE void startOrStop();
    QCoro::Task<void> ping();
    void initSection();
    void selectNodeCheck(qint64 protocolType);
    static bool isUsable(qint64 nodeType, qint64 protocolType);

    const VpnNode& selectNode() const { return m_selectNode; }
    VpnNodeView selectNodeView() const { return VpnNodeView(m_selectNode); }
    void setSelectNode(const VpnNode& node);
    const std::vector<VpnNode>& nodeList() const { return m_nodeList; }
    void setNodeList(std::vector<VpnNode> nodes);
    const std::vector<VpnNodeSection>& sectionList() const { return m_sectionModel.sections(); }
    ClashCoreStatus vpnStatus() const { return m_vpnStatus; }
    void setVpnStatus(ClashCoreStatus status);
    const std::optional<Json>& protocol() const { return m_protocol; }
    QVariantMap protocolMap() const;
    void setProtocol(const Json& choice);
    // The protocol screen's choice by entry type (0 Auto, 1 UDP, 2 TCP).
    Q_INVOKABLE void setProtocol(int type);
    // The protocol screen's entries in the current interface language, each
    // {"type", "title", "desc", "subTitle"}.
    Q_INVOKABLE static QVariantList protocolEntries();
    static Json protocolEntry(int type);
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
    void vpnStatusChanged();
    void proxyPortChanged();
    void bypasserTypeChanged();
    void trafficChanged();
    void selectNodeChanged();
    void protocolChanged();
    void nodeListChanged();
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
};
