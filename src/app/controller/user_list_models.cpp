/*
 * Two Qt list models that feed QML list views. Each model holds a vector of items, answers
 * rowCount and data by row, and names its roles for QML delegates. A whole list is swapped in
 * through setMessages or setItems inside a model reset, so views reload every row rather than
 * tracking single changes. Optional fields fall back to zero, empty text or false, so a delegate
 * never gets an invalid value for a role listed here. The session model also derives two roles:
 * whether a row is this computer, and an artwork name for its system type.
 */
#include "controller/user_list_models.h"

#include "model/global_data.h"

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent would mean a child of some row, and a flat list has none, so only the
    // invisible root reports rows.
    return parent.isValid() ? 0 : static_cast<int>(m_messages.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    // An index past the end, for example one a view kept across a reset, gets an empty QVariant.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const MessageItem& m = m_messages[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole: return m.id.value_or(0);
    case TitleRole: return m.title.value_or(QString());
    case ContentRole: return m.content.value_or(QString());
    case UrlRole: return m.url.value_or(QString());
    case TypeRole: return m.type.value_or(0);
    case CreateTimeRole: return m.createTime.value_or(0);
    case IsReadRole: return m.isRead.value_or(false);
    default: return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    // These byte-array names are what QML delegates read, e.g. model.messageId for IdRole.
    return {{IdRole, "messageId"}, {TitleRole, "title"},           {ContentRole, "content"}, {UrlRole, "url"},
            {TypeRole, "type"},    {CreateTimeRole, "createTime"}, {IsReadRole, "isRead"}};
}

void MessageListModel::setMessages(std::vector<MessageItem> messages)
{
    // The begin/end reset pair brackets the swap, so attached views drop their old indexes before
    // the vector changes under them.
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}

int SessionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const UserSessionItem& item = m_items[static_cast<std::size_t>(index.row())];
    // A row without a device record reads as a default one, so each device role falls back to its
    // empty value.
    const SessionDevice device = item.device.value_or(SessionDevice{});
    switch (role) {
    case DeviceNameRole: return device.deviceName.value_or(QString());
    case ModelRole: return device.model.value_or(QString());
    case OsNameRole: return device.osName.value_or(QString());
    case OsVersionRole: return device.osVersion.value_or(QString());
    case LoginTimeRole: return item.getLoginTime();
    case UuidRole: return device.uuid.value_or(QString());
    // This computer's own session carries the "eid" of the signed-in user.
    case IsThisDeviceRole: return device.eid.has_value() && device.eid == GlobalData::appData().userData.eid;
    case OsTypeRole: return device.osType.value_or(QString());
    // The artwork name is derived from the same osType text that OsTypeRole returns.
    case OsPictureRole: return osPicture(device.osType.value_or(QString()));
    default: return {};
    }
}

QHash<int, QByteArray> SessionListModel::roleNames() const
{
    return {{DeviceNameRole, "deviceName"},     {ModelRole, "model"},         {OsNameRole, "osName"},
            {OsVersionRole, "osVersion"},       {LoginTimeRole, "loginTime"}, {UuidRole, "uuid"},
            {IsThisDeviceRole, "isThisDevice"}, {OsTypeRole, "osType"},       {OsPictureRole, "osPicture"}};
}

QString SessionListModel::osPicture(const QString& osType)
{
    // The table is built once, on the first call. Keys must match osType exactly: "Macos" finds
    // "os_mac", but "macOS" finds nothing, and QHash::value then returns an empty string.
    static const QHash<QString, QString> pictures{{QStringLiteral("iOS"), QStringLiteral("apple-filled")},
                                                  {QStringLiteral("Android"), QStringLiteral("android")},
                                                  {QStringLiteral("Macos"), QStringLiteral("os_mac")},
                                                  {QStringLiteral("Windows"), QStringLiteral("os_windows")},
                                                  {QStringLiteral("Linux"), QStringLiteral("os_linux")}};
    return pictures.value(osType);
}

void SessionListModel::setItems(std::vector<UserSessionItem> items)
{
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}
