/*
 * Backs the node screens with two Qt list models: VpnNodeSectionModel has one row per section (its
 * header node, expand flag, best ping and its nodes as a list of VpnNodeView gadgets), and
 * VpnNodeListModel has one row per node. Both are filled wholesale by a model reset and after that
 * only repainted. The section model toggles its expand flag one row at a time, and both models
 * refresh pings in place with a single dataChanged over all rows. Missing optional node fields
 * come out as 0 or an empty string.
 */
#include "controller/node_list_models.h"

// Turns the node's optional id, name and area into 0 or an empty string, so a screen always reads
// a value of the declared property type.
VpnNodeView::VpnNodeView(const VpnNode& node)
    : level(node.level)
    , pingValue(node.pingValue)
    , type(node.type)
    , m_id(node.id.value_or(0))
    , m_name(node.name.value_or(QString()))
    , m_area(node.area.value_or(QString()))
{
}

int VpnNodeSectionModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows, so any valid parent yields 0.
    return parent.isValid() ? 0 : static_cast<int>(m_sections.size());
}

QVariant VpnNodeSectionModel::data(const QModelIndex& index, int role) const
{
    // An invalid index, a row past the end or an unknown role gives an empty QVariant.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const VpnNodeSection& s = m_sections[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole: return s.name;
    case AreaRole: return s.header.area.value_or(QString());
    case ExpandRole: return s.expand;
    case BestPingRole: return s.bestPing;
    case HeaderIdRole: return s.header.id.value_or(0);
    case HeaderNameRole: return s.header.name.value_or(QString());
    case HeaderLevelRole: return s.header.level;
    case NodeCountRole: return static_cast<int>(s.nodes.size());
    case HeaderPingRole: return s.header.pingValue;
    // Each read builds a fresh list of gadget copies, so it shows the pings as of that read;
    // refreshPings signals this role so views read it again.
    case NodesRole: {
        QVariantList nodes;
        nodes.reserve(static_cast<qsizetype>(s.nodes.size()));
        for (const VpnNode& n : s.nodes)
            nodes.append(QVariant::fromValue(VpnNodeView(n)));
        return nodes;
    }
    default: return {};
    }
}

// QML delegates bind to these names, so renaming one breaks every binding that uses it.
QHash<int, QByteArray> VpnNodeSectionModel::roleNames() const
{
    return {{NameRole, "name"},
            {AreaRole, "area"},
            {ExpandRole, "expand"},
            {BestPingRole, "bestPing"},
            {HeaderIdRole, "headerId"},
            {HeaderNameRole, "headerName"},
            {HeaderLevelRole, "headerLevel"},
            {NodeCountRole, "nodeCount"},
            {HeaderPingRole, "headerPing"},
            {NodesRole, "nodes"}};
}

void VpnNodeSectionModel::setSections(std::vector<VpnNodeSection> sections)
{
    // A full reset: views drop every row and read them all again, so expand states are whatever
    // the passed sections carry.
    beginResetModel();
    m_sections = std::move(sections);
    endResetModel();
}

void VpnNodeSectionModel::setExpanded(int row, bool expand)
{
    // A stale or negative row from QML is ignored.
    if (row < 0 || row >= rowCount())
        return;
    m_sections[static_cast<std::size_t>(row)].expand = expand;
    // Only ExpandRole is signalled, so the row's other roles are not re-read.
    emit dataChanged(index(row), index(row), {ExpandRole});
}

void VpnNodeSectionModel::refreshPings(const PingLookup& pingOf)
{
    auto refresh = [&](VpnNode& node) {
        // A node the lookup has no figure for keeps its current pingValue; bestPing is not touched
        // here.
        if (const std::optional<qint64> ping = pingOf(node))
            node.pingValue = *ping;
    };
    for (VpnNodeSection& s : m_sections) {
        refresh(s.header);
        for (VpnNode& n : s.nodes)
            refresh(n);
    }
    // One signal covers every row, e.g. rows 0 to 4 for five sections; it is skipped when empty
    // because index(-1) would be invalid.
    if (!m_sections.empty())
        emit dataChanged(index(0), index(rowCount() - 1), {HeaderPingRole, NodesRole});
}

int VpnNodeListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_nodes.size());
}

QVariant VpnNodeListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const VpnNode& n = m_nodes[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole: return n.id.value_or(0);
    case NameRole: return n.name.value_or(QString());
    case AreaRole: return n.area.value_or(QString());
    case PingRole: return n.pingValue;
    case LevelRole: return n.level;
    case TypeRole: return n.type;
    default: return {};
    }
}

QHash<int, QByteArray> VpnNodeListModel::roleNames() const
{
    // The id is exposed to QML as nodeId, not id.
    return {{IdRole, "nodeId"},      {NameRole, "name"},   {AreaRole, "area"},
            {PingRole, "pingValue"}, {LevelRole, "level"}, {TypeRole, "type"}};
}

void VpnNodeListModel::setNodes(std::vector<VpnNode> nodes)
{
    beginResetModel();
    m_nodes = std::move(nodes);
    endResetModel();
}

void VpnNodeListModel::refreshPings(const std::vector<VpnNode>& nodes)
{
    // A different length means the list itself changed, so it falls back to a full reset with a
    // copy of the nodes.
    if (nodes.size() != m_nodes.size()) {
        setNodes(nodes);
        return;
    }
    // Same length: rows are matched by position only, so the caller must pass the nodes in the
    // current order; only pingValue is copied.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        m_nodes[i].pingValue = nodes[i].pingValue;
    if (!m_nodes.empty())
        emit dataChanged(index(0), index(rowCount() - 1), {PingRole});
}
