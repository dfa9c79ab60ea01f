// What the two split-tunnelling list editors share: which of the persisted
// lists they edit (chosen by the screen's route argument "type": 1 = the
// bypass pair, anything else = the route pair) and the common end of every
// change — save, notify, announce AppUpdate.
#pragma once

#include <QObject>
#include <QStringList>
#include <QStringListModel>
#include <QVariantMap>

class SplitListController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList websites READ websites NOTIFY websitesChanged)
    // The same list for a list view (role "display"), newest first.
    Q_PROPERTY(QAbstractListModel* entries READ entries CONSTANT)
    Q_PROPERTY(int type READ type NOTIFY typeChanged)

public:
    static constexpr int kBypassType = 1;

    // Reads the integer route argument "type" and loads the matching list;
    // false (and nothing changed) when "type" is missing or not an integer.
    Q_INVOKABLE bool initData(const QVariantMap& routeArguments);
    void initData(int type);

    // Empty until initData has chosen a list.
    QStringList websites() const { return m_list ? *m_list : QStringList(); }
    int type() const { return m_type; }
    QAbstractListModel* entries() { return &m_entries; }
    Q_INVOKABLE bool contains(const QString& entry) const { return m_list && m_list->contains(entry); }

signals:
    void websitesChanged();
    void typeChanged();

protected:
    enum class ListKind { sites, ruleSets };

    SplitListController(ListKind kind, QObject* parent);

    // The persisted list itself (edits show in AppData at once); null before
    // initData.
    QStringList* list() const { return m_list; }
    // Saves the state, notifies observers and announces the change.
    void store();

private:
    ListKind m_kind;
    int m_type = 0;
    QStringList* m_list = nullptr;
    QStringListModel m_entries;
};
