/*
 * Lists the built-in rule sets for a screen and edits the controller's split list by their tags.
 * RuleSetListModel copies the rule set table once when built and asks the controller, row by row,
 * whether each tag is in the list; every change to the list re-announces the selected role of all
 * rows. The row-based calls check the row against the model and then go through the entry-based
 * ones, which need a chosen list and a text tag.
 */
#include "controller/add_rule_controller.h"

#include "common/app_logger.h"
#include "services/config_transformer_service.h"

RuleSetListModel::RuleSetListModel(AddRuleController* controller)
    : QAbstractListModel(controller)
    , m_controller(controller)
{
    for (const Json& entry : ConfigTransformerService::rawRuleSet())
        m_entries.push_back(entry);
    // Any edit can flip any row's selection, so the whole range is announced; with no rows,
    // index(-1) would be invalid.
    connect(controller, &SplitListController::websitesChanged, this, [this] {
        if (!m_entries.empty())
            emit dataChanged(index(0), index(int(m_entries.size()) - 1), {SelectedRole});
    });
}

int RuleSetListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant RuleSetListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Json& entry = m_entries[std::size_t(index.row())];
    // Missing or non-string keys read as an empty string.
    const auto text = [&](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    switch (role) {
    case NameRole: return text("name");
    case IconRole: return text("icon");
    case IconSourceRole: {
        const QString artwork = ConfigTransformerService::tagIconArtwork(text("icon"));
        return artwork.isEmpty() ? QString() : QStringLiteral("qrc") + artwork;
    }
    case TagRole: return AddRuleController::tagOf(entry).value_or(QString());
    case SelectedRole: return m_controller->isSelected(entry);
    default: return {};
    }
}

QHash<int, QByteArray> RuleSetListModel::roleNames() const
{
    return {{NameRole, "name"}, {IconRole, "icon"}, {IconSourceRole, "iconSource"}, {TagRole, "tag"}, {SelectedRole, "selected"}};
}

AddRuleController::AddRuleController(QObject* parent)
    : SplitListController(ListKind::ruleSets, parent)
    , m_ruleSets(this)
{
}

std::optional<QString> AddRuleController::tagOf(const Json& entry)
{
    // Each level is checked for presence and kind, so a malformed entry gives none.
    if (!entry.is_object())
        return std::nullopt;
    const auto data = entry.find("data");
    if (data == entry.end() || !data->is_object())
        return std::nullopt;
    const auto tag = data->find("tag");
    if (tag == data->end() || !tag->is_string())
        return std::nullopt;
    return QString::fromStdString(tag->get<std::string>());
}

std::optional<QString> AddRuleController::editableTag(const Json& entry, const char* operation) const
{
    const std::optional<QString> tag = tagOf(entry);
    if (!tag)
        AppLogger::ui(QStringLiteral("%1: the entry has no text tag").arg(operation), AppLogLevel::warn);
    else if (!list())
        AppLogger::ui(QStringLiteral("%1: no list chosen yet").arg(operation), AppLogLevel::warn);
    // Only one reason is logged; with no list chosen the result is none even when the tag exists.
    return list() ? tag : std::nullopt;
}

bool AddRuleController::addRule(const Json& entry)
{
    const std::optional<QString> tag = editableTag(entry, "addRule");
    if (!tag)
        return false;
    list()->prepend(*tag);
    store();
    return true;
}

bool AddRuleController::remove(const Json& entry)
{
    const std::optional<QString> tag = editableTag(entry, "remove");
    if (!tag)
        return false;
    // store() runs even when the tag was not there.
    list()->removeOne(*tag);
    store();
    return true;
}

bool AddRuleController::isSelected(const Json& entry) const
{
    const std::optional<QString> tag = tagOf(entry);
    return tag && contains(*tag);
}

bool AddRuleController::addRuleAt(int row)
{
    // The bounds check comes first because entry() uses at(), which throws on a bad row.
    return row >= 0 && row < m_ruleSets.rowCount() && addRule(m_ruleSets.entry(row));
}

bool AddRuleController::removeAt(int row)
{
    return row >= 0 && row < m_ruleSets.rowCount() && remove(m_ruleSets.entry(row));
}
