/*
 * A flat QML list model of sidebar entries. data maps each role to an Item's translated title, its
 * icon name, its filled glyph, its outlined asset URL, or a badge that combines hasBadge with the
 * user controller's new-message state. A tap turns the entry's icon into a page name and passes it
 * to the common controller. Language and message changes only emit dataChanged for one role across
 * all rows. The rows themselves never change after construction.
 */
#include "ui/side_bar_model.h"

#include "common/service_locator.h"
#include "controller/common_controller.h"
#include "controller/user_controller.h"
#include "l10n/s.h"
#include "ui/catalogue.h"

#include <stdexcept>

namespace {

// Code points of the filled Material icons the highlight draws.
QString glyphFor(const QString& icon)
{
    // Keyed by the item's icon name; an icon missing from the table gives an empty glyph.
    static const QHash<QString, char16_t> glyphs = {
        {QStringLiteral("home"), 0xe88a},     {QStringLiteral("manage_accounts"), 0xf02e},
        {QStringLiteral("share"), 0xe80d},    {QStringLiteral("message"), 0xe0c9},
        {QStringLiteral("settings"), 0xe8b8},
    };
    const auto it = glyphs.find(icon);
    // Each value fits in one UTF-16 unit, so a single QChar holds it.
    return it == glyphs.end() ? QString() : QString(QChar(it.value()));
}

} // namespace

// Either controller may be absent, and the pointer is then null.
SideBarModel::SideBarModel(QObject* parent)
    : SideBarModel(defaultItems(), ServiceLocator::find<UserController>(), ServiceLocator::find<CommonController>(),
                   parent)
{
}

SideBarModel::SideBarModel(std::vector<Item> items, UserController* user, CommonController* common, QObject* parent)
    : QAbstractListModel(parent)
    , m_items(std::move(items))
    , m_user(user)
    , m_common(common)
{
    // A non-empty list keeps refreshTitles and refreshBadges from building index(-1).
    if (m_items.empty())
        throw std::invalid_argument("Side bar Items Can't be empty");
    connect(&SCatalogue::instance(), &SCatalogue::languageChanged, this, &SideBarModel::refreshTitles);
    // Without a user controller, badges are never refreshed and BadgeRole is always false.
    if (m_user)
        connect(m_user, &UserController::hasNewMsgChanged, this, &SideBarModel::refreshBadges);
}

std::vector<SideBarModel::Item> SideBarModel::defaultItems()
{
    // Only the message entry sets hasBadge.
    return {
        {"home", QStringLiteral("home"), QStringLiteral("home_outlined")},
        {"myAccount", QStringLiteral("manage_accounts"), QStringLiteral("manage_accounts_outlined")},
        {"referFriendsEarn", QStringLiteral("share"), QStringLiteral("share_outlined")},
        {"messageCenter", QStringLiteral("message"), QStringLiteral("message_outlined"), true},
        {"settings", QStringLiteral("settings"), QStringLiteral("settings_outlined")},
    };
}

QString SideBarModel::pageForIcon(const QString& icon, bool signedIn)
{
    // Page names differ from icon names for settings, accounts and messages.
    static const QHash<QString, QString> pages = {
        {QStringLiteral("home"), QStringLiteral("home")},
        {QStringLiteral("settings"), QStringLiteral("setting")},
        {QStringLiteral("manage_accounts"), QStringLiteral("account")},
        {QStringLiteral("share"), QStringLiteral("share")},
        {QStringLiteral("message"), QStringLiteral("msg")},
    };
    const QString page = pages.value(icon);
    // For example, "manage_accounts" gives "login" when signed out and "account" when signed in.
    if (page == QLatin1String("account") && !signedIn)
        return QStringLiteral("login");
    return page;
}

int SideBarModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant SideBarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Item& item = m_items[static_cast<size_t>(index.row())];
    switch (role) {
    // The title is looked up on each read, so refreshTitles only has to notify.
    case TitleRole: return S::text(item.titleKey);
    case IconRole: return item.icon;
    case SelectedGlyphRole: return glyphFor(item.icon);
    // For example, "home_outlined" becomes .../images/home_outlined.svg in the resources.
    case UnselectedIconRole: return QStringLiteral("qrc:/qt/qml/Corvane/assets/images/%1.svg").arg(item.outlinedAsset);
    case BadgeRole: return item.hasBadge && m_user && m_user->hasNewMsg();
    default: return {};
    }
}

QHash<int, QByteArray> SideBarModel::roleNames() const
{
    return {{TitleRole, "title"},
            {IconRole, "icon"},
            {SelectedGlyphRole, "selectedGlyph"},
            {UnselectedIconRole, "unselectedIcon"},
            {BadgeRole, "badge"}};
}

void SideBarModel::tap(int position)
{
    if (position < 0 || position >= rowCount() || !m_common)
        return;
    // The sign-in state is read at tap time, not cached.
    const bool signedIn = m_user && m_user->isLogin();
    m_common->toPage(pageForIcon(m_items[static_cast<size_t>(position)].icon, signedIn));
}

void SideBarModel::refreshTitles()
{
    // Covers every row, since a language change alters every title.
    emit dataChanged(index(0), index(rowCount() - 1), {TitleRole});
}

void SideBarModel::refreshBadges()
{
    emit dataChanged(index(0), index(rowCount() - 1), {BadgeRole});
}
