// The account screens' lists: the messages and the signed-in devices.
#pragma once

#include "model/message_data.h"
#include "model/user_session.h"

#include <QAbstractListModel>

#include <vector>

class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, ContentRole, UrlRole, TypeRole, CreateTimeRole, IsReadRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setMessages(std::vector<MessageItem> messages);

private:
    std::vector<MessageItem> m_messages;
};

class SessionListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        DeviceNameRole = Qt::UserRole + 1,
        ModelRole,
        OsNameRole,
        OsVersionRole,
        LoginTimeRole,
        UuidRole,
        IsThisDeviceRole,
        OsTypeRole,
        OsPictureRole
    };

    // The picture of a device's system by its "osType": an artwork name, or
    // "" for a system without one (the card keeps the room empty).
    static QString osPicture(const QString& osType);

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setItems(std::vector<UserSessionItem> items);

private:
    std::vector<UserSessionItem> m_items;
};
