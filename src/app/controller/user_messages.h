// The account's messages and which of them were read, and the daily free
// VIP time with the reward dialog that announces it.
#pragma once

#include "controller/user_list_models.h"
#include "model/message_data.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <vector>

class UserMessages : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRewardDelay{10};

    explicit UserMessages(QObject* parent = nullptr);

    const std::vector<MessageItem>& list() const { return m_list; }
    bool hasNew() const { return m_hasNew; }
    MessageListModel* model() { return &m_model; }

    void fetch();
    QCoro::Task<void> fetchAsync();
    // Marks a message read (0 is no message) and fetches the list again.
    void read(qint64 messageId);
    void getFreeTime();
    QCoro::Task<void> getFreeTimeAsync();

    // The granted time as the reward dialog shows it: the number, and its
    // unit in the interface language.
    static QString grantedAmount(qint64 ms);
    static QString grantedUnit(qint64 ms);

signals:
    void messagesChanged();
    // Free time was granted: the profile's expiry moved.
    void freeTimeGranted(qint64 grantedMs);

private:
    void showReward(qint64 grantedMs);

    bool m_hasNew = false;
    std::vector<MessageItem> m_list;
    MessageListModel m_model;
};
