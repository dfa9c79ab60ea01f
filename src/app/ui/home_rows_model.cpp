/*
 * Flattens the node controller's country sections into one list of rows for QML. Each section gets
 * an anchor row for its header, followed by one row per node while the section is expanded.
 * Signals from the section model pick the cheapest update: a full reset, an insert or remove for
 * one section, or a repaint. Views read headers() by padded section key. Taps are passed back to
 * the controller as node selections or expand toggles.
 */
#include "ui/home_rows_model.h"

#include "common/service_locator.h"
#include "controller/node_controller.h"
#include "controller/user_controller.h"
#include "l10n/s.h"
#include "model/global_data.h"
#include "ui/home_rules.h"

#include <QFile>

HomeRowsModel::HomeRowsModel(QObject* parent)
    : HomeRowsModel(ServiceLocator::find<NodeController>(), parent)
{
}

HomeRowsModel::HomeRowsModel(NodeController* nodes, QObject* parent)
    : QAbstractListModel(parent)
    , m_nodes(nodes)
{
    // With no controller there are no connections and no rows, so the model stays empty.
    if (!m_nodes)
        return;
    QAbstractItemModel* sectionModel = m_nodes->sectionModel();
    connect(sectionModel, &QAbstractItemModel::modelReset, this, &HomeRowsModel::rebuild);
    connect(sectionModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                // Expanding one section inserts or removes its rows; a
                // latency update only repaints.
                if (roles.contains(VpnNodeSectionModel::ExpandRole) && first.row() == last.row())
                    applyExpand(first.row());
                else if (roles.isEmpty() || roles.contains(VpnNodeSectionModel::ExpandRole))
                    rebuild();
                else
                    repaint({ShowSignalRole, SignalLevelRole});
            });
    // A new selection changes only the selected marks, so it repaints SelectedRole on every row
    // and the headers.
    connect(m_nodes, &NodeController::selectNodeChanged, this, [this] { repaint({SelectedRole}); });
    // The lock marks follow the account's level.
    if (auto* user = ServiceLocator::find<UserController>())
        connect(user, &UserController::levelChanged, this, [this] { repaint({LockedRole}); });
    // Builds the first row list from whatever sections exist when the model is made.
    rebuild();
}

const std::vector<VpnNodeSection>& HomeRowsModel::sections() const
{
    // m_nodes is a QPointer, so it turns null once the controller is destroyed. Callers then get
    // this empty vector instead of a dangling reference.
    static const std::vector<VpnNodeSection> none;
    return m_nodes ? m_nodes->sectionList() : none;
}

QString HomeRowsModel::sectionKey(int section)
{
    // Pads to four digits, so 3 becomes "0003". Up to 9999 sections, string order (as in the QMap
    // behind headers()) then matches section order.
    return QStringLiteral("%1").arg(section, 4, 10, QLatin1Char('0'));
}

int HomeRowsModel::sectionOf(const QString& key) const
{
    bool ok = false;
    const int section = key.toInt(&ok);
    // "0003" gives 3. A non-number, a negative value, or an index past the end gives -1, which
    // every caller checks for.
    return ok && section >= 0 && section < static_cast<int>(sections().size()) ? section : -1;
}

const VpnNode* HomeRowsModel::nodeAt(const Row& row) const
{
    const auto& all = sections();
    if (row.section < 0 || row.section >= static_cast<int>(all.size()))
        return nullptr;
    const VpnNodeSection& s = all[static_cast<size_t>(row.section)];
    if (row.node < 0)
        return &s.header;
    return row.node < static_cast<int>(s.nodes.size()) ? &s.nodes[static_cast<size_t>(row.node)] : nullptr;
}

qint64 HomeRowsModel::userLevel() const
{
    return GlobalData::appData().userData.level;
}

bool HomeRowsModel::isSelected(const VpnNode& node) const
{
    // Nodes are compared by id only, so two nodes that both lack an id count as the same node.
    return m_nodes && m_nodes->selectNode().id == node.id;
}

QString HomeRowsModel::flagFor(const QString& area)
{
    // Worked example: " UK " becomes "uk", then "gb", and if flags/gb.png is bundled the result is
    // "qrc:/qt/qml/Corvane/flags/gb.png". "usa" fails the two-letter test and gets the
    // placeholder.
    QString code = area.trimmed().toLower();
    if (code.isEmpty() || code == QLatin1String("auto"))
        return {};
    // The one common code that is not ISO 3166: the United Kingdom's.
    if (code == QLatin1String("uk"))
        code = QStringLiteral("gb");
    const QString path = QStringLiteral(":/qt/qml/Corvane/flags/%1.png").arg(code);
    if (code.size() == 2 && QFile::exists(path))
        return QStringLiteral("qrc") + path;
    return QStringLiteral("qrc:/qt/qml/Corvane/assets/images/flag_placeholder.svg");
}

int HomeRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant HomeRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    const VpnNode* node = nodeAt(row);
    if (!node)
        return {};
    switch (role) {
    case SectionRole: return sectionKey(row.section);
    // An anchor row's node is the section header, so it has the same roles as a node row.
    case AnchorRole: return row.node < 0;
    case NodeIdRole: return node->id.value_or(-1);
    case NameRole:
        // The automatic node shows the catalogue's localized name instead of its own name.
        return node->area.value_or(QString()) == QLatin1String("auto") ? S::text("autoSelect")
                                                                       : node->name.value_or(QString());
    case DescRole: return node->desc.value_or(QString());
    case FlagRole: return flagFor(node->area.value_or(QString()));
    case LockedRole: return home_rules::locked(node->level, userLevel());
    case ShowSignalRole: return home_rules::hasUsableId(node->id);
    case SignalLevelRole: return home_rules::signalLevel(node->pingValue);
    case SelectedRole: return isSelected(*node);
    default: return {};
    }
}

QHash<int, QByteArray> HomeRowsModel::roleNames() const
{
    return {{SectionRole, "section"},
            {AnchorRole, "anchor"},
            {NodeIdRole, "nodeId"},
            {NameRole, "name"},
            {DescRole, "desc"},
            {FlagRole, "flag"},
            {LockedRole, "locked"},
            {ShowSignalRole, "showSignal"},
            {SignalLevelRole, "signalLevel"},
            {SelectedRole, "selected"}};
}

QVariantMap HomeRowsModel::header(const QString& key) const
{
    const int section = sectionOf(key);
    if (section < 0)
        return {};
    const VpnNodeSection& s = sections()[static_cast<size_t>(section)];
    const QString area = s.header.area.value_or(QString());
    return {
        {QStringLiteral("name"), s.name},
        {QStringLiteral("desc"), s.header.desc.value_or(QString())},
        {QStringLiteral("flag"), flagFor(area)},
        {QStringLiteral("locked"), home_rules::locked(s.header.level, userLevel())},
        {QStringLiteral("showSignal"), home_rules::hasUsableId(s.header.id)},
        {QStringLiteral("signalLevel"), home_rules::signalLevel(s.bestPing)},
        {QStringLiteral("expandable"), s.nodes.size() >= 2},
        {QStringLiteral("expanded"), s.expand},
        {QStringLiteral("selected"), m_nodes && m_nodes->selectNode().area.value_or(QString()) == area},
    };
}

QVariantMap HomeRowsModel::headers() const
{
    QVariantMap all;
    for (int section = 0; section < static_cast<int>(sections().size()); ++section)
        all.insert(sectionKey(section), header(sectionKey(section)));
    return all;
}

void HomeRowsModel::tapHeader(const QString& key)
{
    const int section = sectionOf(key);
    if (section >= 0 && m_nodes)
        m_nodes->selectVpnNode(sections()[static_cast<size_t>(section)].header);
}

void HomeRowsModel::toggleExpand(const QString& key)
{
    const int section = sectionOf(key);
    if (section < 0 || !m_nodes)
        return;
    // This only asks the section model to flip the flag. m_rows is not changed here.
    m_nodes->sectionModel()->setExpanded(section, !sections()[static_cast<size_t>(section)].expand);
}

void HomeRowsModel::tapRow(int row)
{
    if (row < 0 || row >= rowCount() || !m_nodes)
        return;
    if (const VpnNode* node = nodeAt(m_rows[static_cast<size_t>(row)]))
        m_nodes->selectVpnNode(*node);
}

void HomeRowsModel::rebuild()
{
    // Example: if section 0 is expanded with three nodes and section 1 is collapsed, the rows
    // become {0,-1},{0,0},{0,1},{0,2},{1,-1}.
    beginResetModel();
    m_rows.clear();
    const auto& all = sections();
    for (int s = 0; s < static_cast<int>(all.size()); ++s) {
        m_rows.push_back({s, -1});
        if (!all[static_cast<size_t>(s)].expand)
            continue;
        for (int n = 0; n < static_cast<int>(all[static_cast<size_t>(s)].nodes.size()); ++n)
            m_rows.push_back({s, n});
    }
    endResetModel();
    // Header bindings depend on headers(), so they are told to update after every reset.
    emit headersChanged();
}

void HomeRowsModel::applyExpand(int section)
{
    const auto anchor =
        std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.section == section && r.node < 0; });
    // If the anchor is missing or the section index is out of range, the list is no longer in
    // step, and a full rebuild is the fallback.
    if (anchor == m_rows.end() || section >= static_cast<int>(sections().size())) {
        rebuild();
        return;
    }
    const int first = static_cast<int>(anchor - m_rows.begin()) + 1;
    int shown = 0;
    // Counts the rows that follow the anchor and belong to the same section. These are the nodes
    // shown right now.
    while (first + shown < rowCount() && m_rows[static_cast<size_t>(first + shown)].section == section)
        ++shown;
    const VpnNodeSection& s = sections()[static_cast<size_t>(section)];
    // Removing first and then inserting the current count copes with a node count that changed
    // while the section was expanded. For a collapsed-to-expanded change with three nodes, nothing
    // is removed and rows first to first+2 are inserted.
    if (shown > 0) {
        beginRemoveRows({}, first, first + shown - 1);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + first + shown);
        endRemoveRows();
    }
    if (s.expand && !s.nodes.empty()) {
        const int count = static_cast<int>(s.nodes.size());
        beginInsertRows({}, first, first + count - 1);
        std::vector<Row> rows;
        for (int n = 0; n < count; ++n)
            rows.push_back({section, n});
        m_rows.insert(m_rows.begin() + first, rows.begin(), rows.end());
        endInsertRows();
    }
    emit headersChanged();
}

void HomeRowsModel::repaint(const QList<int>& roles)
{
    // index(0) on an empty list would be invalid, so with no rows only the headers are notified.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(rowCount() - 1), roles);
    emit headersChanged();
}
