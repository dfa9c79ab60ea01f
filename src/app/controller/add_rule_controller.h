// Edits the chosen built-in rule sets of one split-tunnelling mode
// (AppData.bypassSubList or routeSubList). Entries are the rule sets' tags,
// newest first. Created with its screen and discarded with it.
#pragma once

#include "common/json_fields.h"
#include "controller/split_list_controller.h"

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>

#include <optional>

class AddRuleController;

// The built-in rule sets in table order, each with whether the controller's
// list holds its tag.
class RuleSetListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    // IconSourceRole: the icon's artwork as a resource address for an Image.
    enum Role { NameRole = Qt::UserRole + 1, IconRole, IconSourceRole, TagRole, SelectedRole };

    explicit RuleSetListModel(AddRuleController* controller);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Json& entry(int row) const { return m_entries.at(std::size_t(row)); }

private:
    AddRuleController* m_controller;
    std::vector<Json> m_entries;
};

class AddRuleController : public SplitListController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(RuleSetListModel* ruleSets READ ruleSets CONSTANT)

public:
    explicit AddRuleController(QObject* parent = nullptr);

    // The rule set's tag (entry["data"]["tag"]); none when it has no text tag.
    static std::optional<QString> tagOf(const Json& entry);

    // Puts the entry's tag first in the list (a tag already there is added
    // again); false for an entry without a text tag or before initData.
    bool addRule(const Json& entry);
    // Takes out the first occurrence of the entry's tag, if any.
    bool remove(const Json& entry);
    bool isSelected(const Json& entry) const;

    // The same for the screen, by row of `ruleSets`.
    Q_INVOKABLE bool addRuleAt(int row);
    Q_INVOKABLE bool removeAt(int row);

    RuleSetListModel* ruleSets() { return &m_ruleSets; }

private:
    // The entry's tag when the entry has one and a list is chosen; logs why not.
    std::optional<QString> editableTag(const Json& entry, const char* operation) const;

    RuleSetListModel m_ruleSets;
};
