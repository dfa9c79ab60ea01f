// List models for the node screens: the country sections and the flat list.
#pragma once

#include "bean/vpn_node_section.h"

#include <QAbstractListModel>
#include <QObject>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

// A node as a screen reads it (the selected node, a row's node).
struct VpnNodeView
{
    Q_GADGET
    Q_PROPERTY(qint64 id READ id)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString area READ area)
    Q_PROPERTY(qint64 level MEMBER level)
    Q_PROPERTY(qint64 pingValue MEMBER pingValue)
    Q_PROPERTY(qint64 type MEMBER type)
public:
    VpnNodeView() = default;
    explicit VpnNodeView(const VpnNode& node);
    qint64 id() const { return m_id; }
    QString name() const { return m_name; }
    QString area() const { return m_area; }
    qint64 level = 0;
    qint64 pingValue = VpnNode::kUnknownPing;
    qint64 type = 0;

private:
    qint64 m_id = 0;
    QString m_name;
    QString m_area;
};

// The latency measured for a node, or nothing when it was not probed.
using PingLookup = std::function<std::optional<qint64>(const VpnNode&)>;

class VpnNodeSectionModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        AreaRole,
        ExpandRole,
        BestPingRole,
        HeaderIdRole,
        HeaderNameRole,
        HeaderLevelRole,
        NodeCountRole,
        HeaderPingRole,
        NodesRole
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setSections(std::vector<VpnNodeSection> sections);
    const std::vector<VpnNodeSection>& sections() const { return m_sections; }
    Q_INVOKABLE void setExpanded(int row, bool expand);
    // New latencies for the headers and the nodes of every section, in
    // place. `bestPing` stays: it is the figure the header was chosen by.
    void refreshPings(const PingLookup& pingOf);

private:
    std::vector<VpnNodeSection> m_sections;
};

class VpnNodeListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, AreaRole, PingRole, LevelRole, TypeRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setNodes(std::vector<VpnNode> nodes);
    // Latencies changed in place: repaint without rebuilding.
    void refreshPings(const std::vector<VpnNode>& nodes);

private:
    std::vector<VpnNode> m_nodes;
};
