/*
 * Decodes and encodes the account's sessions as three nested records: UserSession holds a list of
 * UserSessionItem, and each item may carry a SessionDevice. Decoding descends through
 * optRecordList and optRecord into the nested fromJson functions, and toJson mirrors that nesting
 * on the way out. Unlike the nested records, a UserSession requires its list. getLoginTime turns
 * an item's createTime into a date for display.
 */
#include "model/user_session.h"

#include "common/date_format.h"

using namespace jsonf;

SessionDevice SessionDevice::fromJson(const Json& json)
{
    requireObject(json, "SessionDevice");
    SessionDevice d;
    d.eid = optInt(json, "eid");
    d.appVersionName = optText(json, "appVersionName");
    d.appVersionCode = optInt(json, "appVersionCode");
    d.osType = optText(json, "osType");
    d.osVersion = optText(json, "osVersion");
    d.osName = optText(json, "osName");
    d.deviceName = optText(json, "deviceName");
    d.model = optText(json, "model");
    d.brand = optText(json, "brand");
    d.language = optText(json, "language");
    d.uuid = optText(json, "uuid");
    d.simCode = optText(json, "simCode");
    d.deviceCountry = optText(json, "deviceCountry");
    return d;
}

Json SessionDevice::toJson() const
{
    Json j = Json::object();
    j["eid"] = orNull(eid);
    j["appVersionName"] = orNull(appVersionName);
    j["appVersionCode"] = orNull(appVersionCode);
    j["osType"] = orNull(osType);
    j["osVersion"] = orNull(osVersion);
    j["osName"] = orNull(osName);
    j["deviceName"] = orNull(deviceName);
    j["model"] = orNull(model);
    j["brand"] = orNull(brand);
    j["language"] = orNull(language);
    j["uuid"] = orNull(uuid);
    j["simCode"] = orNull(simCode);
    j["deviceCountry"] = orNull(deviceCountry);
    return j;
}

UserSessionItem UserSessionItem::fromJson(const Json& json)
{
    requireObject(json, "UserSessionItem");
    UserSessionItem i;
    i.userId = optInt(json, "userId");
    i.token = optText(json, "token");
    i.createTime = optInt(json, "createTime");
    i.ttl = optInt(json, "ttl");
    i.invalid = optBool(json, "invalid");
    i.role = optText(json, "role");
    i.level = optInt(json, "level");
    i.expireTime = optInt(json, "expireTime");
    // The nested device object goes through SessionDevice::fromJson and stays optional when it is
    // absent.
    i.device = optRecord<SessionDevice>(json, "device");
    return i;
}

Json UserSessionItem::toJson() const
{
    Json j = Json::object();
    j["userId"] = orNull(userId);
    j["token"] = orNull(token);
    j["createTime"] = orNull(createTime);
    j["ttl"] = orNull(ttl);
    j["invalid"] = orNull(invalid);
    j["role"] = orNull(role);
    j["level"] = orNull(level);
    j["expireTime"] = orNull(expireTime);
    // recordOrNull is the writing counterpart of optRecord, applied to the optional nested device.
    j["device"] = recordOrNull(device);
    return j;
}

QString UserSessionItem::getLoginTime() const
{
    // A missing createTime formats 0 ms, which gives the date of the epoch.
    return date_format::isoLocalDate(createTime.value_or(0));
}

UserSession UserSession::fromJson(const Json& json)
{
    requireObject(json, "UserSession");
    UserSession s;
    s.maxClient = optInt(json, "maxClient");
    auto list = optRecordList<UserSessionItem>(json, "list");
    // When optRecordList yields none, decoding stops with a DecodeError keyed "list". This is why
    // the list member can be a plain vector rather than an optional one.
    if (!list)
        throw DecodeError("list", "a list");
    s.list = std::move(*list);
    return s;
}

Json UserSession::toJson() const
{
    Json j = Json::object();
    j["maxClient"] = orNull(maxClient);
    // The list is a plain vector, so it is always written as an array, [] when empty, never as
    // null.
    Json arr = Json::array();
    for (const auto& i : list)
        arr.push_back(i.toJson());
    j["list"] = std::move(arr);
    return j;
}
