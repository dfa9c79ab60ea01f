/*
 * Fetches the account's messages and marks each one read against the persisted list of read ids.
 * The list is published both as a plain vector and through MessageListModel. read() extends that
 * persisted list, saves it and fetches again. A second path asks for the daily free time and, when
 * it is granted, signals it and shows the reward dialog shortly after. Async work runs as detached
 * coroutines guarded by a QPointer, so an answer that arrives after the object is gone is dropped.
 */
#include "controller/user_messages.h"

#include "controller/user_support.h"
#include "http/app_api.h"
#include "l10n/s.h"
#include "model/global_data.h"
#include "services/ui_feedback.h"

#include <QPointer>
#include <QTimer>

#include <unordered_set>

using namespace user_support;

namespace {

constexpr qint64 kDayMs = 86'400'000;
constexpr qint64 kHourMs = 3'600'000;
constexpr qint64 kMinuteMs = 60'000;

} // namespace

UserMessages::UserMessages(QObject* parent)
    : QObject(parent)
{
}

void UserMessages::fetch()
{
    detach(fetchAsync(), this);
}

QCoro::Task<void> UserMessages::fetchAsync()
{
    QPointer<UserMessages> self(this);
    if (!hasToken())
        co_return;
    try {
        auto request = AppApi::getMessage();
        const MessageData answer = co_await request;
        // A destroyed object or an answer without a list leaves the previous messages in place.
        if (!self || !answer.list)
            co_return;
        const auto& readIds = GlobalData::appData().readMsgIds;
        // A hash set makes each membership test constant-time instead of scanning the read ids
        // once per message.
        const std::unordered_set<qint64> read(readIds.begin(), readIds.end());
        std::vector<MessageItem> list = *answer.list;
        bool unread = false;
        for (MessageItem& m : list) {
            // A message without an id is always counted as unread and keeps hasNew true.
            m.isRead = m.id && read.count(*m.id) > 0;
            unread = unread || !*m.isRead;
        }
        m_hasNew = unread;
        m_list = list;
        m_model.setMessages(std::move(list));
        emit messagesChanged();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getMessage failed"), e);
    }
}

void UserMessages::read(qint64 messageId)
{
    // Zero stands for no message, so nothing is stored, saved or fetched.
    if (messageId == 0)
        return;
    auto& ids = GlobalData::appData().readMsgIds;
    // Appending and then filtering keeps the first occurrence of each id in its original order, so
    // reading the same message twice leaves one entry.
    ids.push_back(messageId);
    std::vector<qint64> unique;
    std::unordered_set<qint64> seen;
    for (qint64 id : ids)
        if (seen.insert(id).second)
            unique.push_back(id);
    ids = std::move(unique);
    GlobalData::save();
    fetch();
    // This fires at once, before the fetch answers; a successful fetch emits it again with the
    // refreshed flags.
    emit messagesChanged();
}

void UserMessages::getFreeTime()
{
    detach(getFreeTimeAsync(), this);
}

QCoro::Task<void> UserMessages::getFreeTimeAsync()
{
    QPointer<UserMessages> self(this);
    if (!hasToken())
        co_return;
    try {
        auto request = AppApi::getFreeTime();
        const FreeTime grant = co_await request;
        // Only a quantity of exactly 1 counts as a grant; any other value shows nothing.
        if (!self || grant.quantity != 1)
            co_return;
        const qint64 time = grant.time;
        emit freeTimeGranted(time);
        // With this object as the context, the pending dialog is dropped if the object is
        // destroyed first.
        QTimer::singleShot(kRewardDelay, this, [this, time] { showReward(time); });
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("getFreeTime failed"), e);
    }
}

void UserMessages::showReward(qint64 grantedMs)
{
    UiFeedback::instance().showRewardDialog(grantedMs);
}

QString UserMessages::grantedAmount(qint64 t)
{
    if (t <= 0)
        return QStringLiteral("0");
    // Each step takes only the largest whole unit. For example, 90,000,000 ms is 1 day, so the
    // amount is "1". 5,400,000 ms is 0 days and 1 hour, so the amount is "1" with the unit "hour".
    if (const qint64 d = t / kDayMs; d >= 1)
        return QString::number(d); // whole days, agreeing with the unit
    if (const qint64 h = (t % kDayMs) / kHourMs; h >= 1)
        return QString::number(h);
    if (const qint64 m = (t % kHourMs) / kMinuteMs; m >= 1)
        return QString::number(m);
    // Under one minute, e.g. 30,000 ms, both the amount and the unit come back empty.
    return {};
}

QString UserMessages::grantedUnit(qint64 t)
{
    // Zero or negative time pairs the amount "0" with the plural "minutes".
    if (t <= 0)
        return S::text("minutes");
    if (const qint64 d = t / kDayMs; d >= 1)
        return S::text(d == 1 ? "day" : "days");
    if (const qint64 h = (t % kDayMs) / kHourMs; h >= 1)
        return S::text(h == 1 ? "hour" : "hours");
    if (const qint64 m = (t % kHourMs) / kMinuteMs; m >= 1)
        return S::text(m == 1 ? "minute" : "minutes");
    return {};
}
