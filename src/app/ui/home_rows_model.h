// The home screen's node list as one flat list the view can recycle: per
// country section an anchor row (it carries the pinned section header) and,
// while the section is expanded, one row per node. Rebuilt from the node
// controller's sections; a latency update repaints the rows in place.
#pragma once

#include "bean/vpn_node_section.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

class NodeController;
class VpnNodeSectionModel;

class HomeRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    // What every section header shows, by section key (see header());
    // announced on every change of the sections, so header bindings follow.
    Q_PROPERTY(QVariantMap headers READ headers NOTIFY headersChanged)
public:
    enum Role {
        SectionRole = Qt::UserRole + 1, // the section's key ("0003"), for the view's sections
        AnchorRole,                     // true for a section's anchor row (drawn 0 high)
        NodeIdRole,
        NameRole,
        DescRole,
        FlagRole, // image URL; empty for "auto" and ""
        LockedRole,
        ShowSignalRole,
        SignalLevelRole,
        SelectedRole,
    };

    explicit HomeRowsModel(QObject* parent = nullptr);
    explicit HomeRowsModel(NodeController* nodes, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariantMap headers() const;

    // What a section header shows: name, desc, flag, locked, showSignal,
    // signalLevel, expandable, expanded, selected.
    Q_INVOKABLE QVariantMap header(const QString& sectionKey) const;
    Q_INVOKABLE void tapHeader(const QString& sectionKey);
    Q_INVOKABLE void toggleExpand(const QString& sectionKey);
    Q_INVOKABLE void tapRow(int row);

    // A country flag for the area code: bundled artwork, a neutral
    // placeholder for a code without one, nothing for "auto" or "".
    static QString flagFor(const QString& area);
    static QString sectionKey(int section);

signals:
    void headersChanged();

private:
    struct Row
    {
        int section;
        int node; // -1: the section's anchor
    };

    const std::vector<VpnNodeSection>& sections() const;
    const VpnNode* nodeAt(const Row& row) const;
    int sectionOf(const QString& key) const;
    qint64 userLevel() const;
    bool isSelected(const VpnNode& node) const;
    void rebuild();
    void applyExpand(int section);
    void repaint(const QList<int>& roles);

    QPointer<NodeController> m_nodes;
    std::vector<Row> m_rows;
};
