// The signed-in account, as the sign-in and profile endpoints return it.
#pragma once

#include "common/json_fields.h"

#include <optional>

struct UserData
{
    std::optional<QString> token;
    std::optional<qint64> id;
    std::optional<qint64> eid;
    std::optional<qint64> userNumber; // public number, also the invitation code
    std::optional<QString> username;
    std::optional<QString> email;
    std::optional<QString> phone;
    std::optional<QString> displayName;
    std::optional<QString> avatar;
    std::optional<bool> havePassword;
    std::optional<QString> role; // "guest" and "anonymous" are not signed in
    qint64 level = 0;
    std::optional<QString> vipType;
    std::optional<qint64> expireTime; // ms since the epoch
    std::optional<qint64> status;
    qint64 agentNum = 0;
    qint64 freeTime = 0;
    double earn = 0;

    static UserData fromJson(const Json& json);
    Json toJson() const;

    // "Expired" below level 1, else the expiry as a localised date and time.
    QString getExpireTime() const;
    QString getExpireTime(const QString& languageCode) const;

    bool operator==(const UserData&) const = default;
};
