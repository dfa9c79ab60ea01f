// The sidebar's five entries as the main page draws them, and what a tap on
// one of them opens. The rules live here, not in QML, so they are tested once.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

class UserController;
class CommonController;

class SideBarModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        IconRole,           // the Material icon's name, also the entry's identity
        SelectedGlyphRole,  // the filled icon, drawn white in the highlight
        UnselectedIconRole, // the outlined twin, our own artwork
        BadgeRole,
    };

    struct Item
    {
        const char* titleKey;
        QString icon;
        QString outlinedAsset;
        bool hasBadge = false;
    };

    // Looks up the user and preferences controllers; without them (a screen
    // test of the shell alone) it draws the entries and taps do nothing.
    explicit SideBarModel(QObject* parent = nullptr);
    SideBarModel(std::vector<Item> items, UserController* user, CommonController* common, QObject* parent = nullptr);

    static std::vector<Item> defaultItems();
    // The page a tap opens: by the entry's icon, "login" for the account
    // entry while signed out, "" for an icon not in the table.
    static QString pageForIcon(const QString& icon, bool signedIn);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A tap on the entry at `position`: opens its page through the
    // preferences controller.
    Q_INVOKABLE void tap(int position);

private:
    void refreshTitles();
    void refreshBadges();

    std::vector<Item> m_items;
    QPointer<UserController> m_user;
    QPointer<CommonController> m_common;
};
