// The account's signed-in devices.
#pragma once

#include "common/json_fields.h"

#include <optional>
#include <vector>

struct SessionDevice
{
    std::optional<qint64> eid; // identifies the device when signing it out
    std::optional<QString> appVersionName;
    std::optional<qint64> appVersionCode;
    std::optional<QString> osType;
    std::optional<QString> osVersion;
    std::optional<QString> osName;
    std::optional<QString> deviceName;
    std::optional<QString> model;
    std::optional<QString> brand;
    std::optional<QString> language;
    std::optional<QString> uuid;
    std::optional<QString> simCode;
    std::optional<QString> deviceCountry;

    static SessionDevice fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const SessionDevice&) const = default;
};

struct UserSessionItem
{
    std::optional<qint64> userId;
    std::optional<QString> token;
    std::optional<qint64> createTime; // ms since the epoch
    std::optional<qint64> ttl;
    std::optional<bool> invalid;
    std::optional<QString> role;
    std::optional<qint64> level;
    std::optional<qint64> expireTime; // ms since the epoch
    std::optional<SessionDevice> device;

    static UserSessionItem fromJson(const Json& json);
    Json toJson() const;
    // The local date of `createTime` as "yyyy-MM-dd".
    QString getLoginTime() const;
    bool operator==(const UserSessionItem&) const = default;
};

struct UserSession
{
    std::optional<qint64> maxClient; // devices allowed at once
    std::vector<UserSessionItem> list;

    static UserSession fromJson(const Json& json); // "list" is required
    Json toJson() const;
    bool operator==(const UserSession&) const = default;
};
