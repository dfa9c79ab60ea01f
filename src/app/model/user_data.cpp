/*
 * Converts the account record between JSON and UserData and formats its expiry for display. Most
 * fields are optional and written back through orNull. level, agentNum, freeTime and earn are
 * plain numbers read through the tolerant helpers, which accept text or numbers.
 */
#include "model/user_data.h"

#include "common/date_format.h"
#include "l10n/current_locale.h"
#include "l10n/s.h"

using namespace jsonf;

UserData UserData::fromJson(const Json& json)
{
    requireObject(json, "UserData");
    UserData u;
    u.token = optText(json, "token");
    u.id = optInt(json, "id");
    u.eid = optInt(json, "eid");
    u.userNumber = optInt(json, "userNumber");
    u.username = optText(json, "username");
    u.email = optText(json, "email");
    u.phone = optText(json, "phone");
    u.displayName = optText(json, "displayName");
    u.avatar = optText(json, "avatar");
    u.havePassword = optBool(json, "havePassword");
    u.role = optText(json, "role");
    // The backend has sent these as text as well as numbers.
    u.level = intFromJsonTolerant(member(json, "level"));
    u.vipType = optText(json, "vipType");
    u.expireTime = optInt(json, "expireTime");
    u.status = optInt(json, "status");
    u.agentNum = intFromJsonTolerant(member(json, "agentNum"));
    u.freeTime = intFromJsonTolerant(member(json, "freeTime"));
    u.earn = doubleFromJsonTolerant(member(json, "earn"));
    return u;
}

Json UserData::toJson() const
{
    Json j = Json::object();
    j["token"] = orNull(token);
    j["id"] = orNull(id);
    j["eid"] = orNull(eid);
    j["userNumber"] = orNull(userNumber);
    j["username"] = orNull(username);
    j["email"] = orNull(email);
    j["phone"] = orNull(phone);
    j["displayName"] = orNull(displayName);
    j["avatar"] = orNull(avatar);
    j["havePassword"] = orNull(havePassword);
    j["role"] = orNull(role);
    // level, agentNum, freeTime and earn are not optional, so they are always written as numbers
    // and never as null, even when the received object lacked them.
    j["level"] = level;
    j["vipType"] = orNull(vipType);
    j["expireTime"] = orNull(expireTime);
    j["status"] = orNull(status);
    j["agentNum"] = agentNum;
    j["freeTime"] = freeTime;
    j["earn"] = earn;
    return j;
}

QString UserData::getExpireTime() const
{
    // Uses the language code of the current locale.
    return getExpireTime(CurrentLocale::get());
}

QString UserData::getExpireTime(const QString& languageCode) const
{
    // Any level below 1 counts as expired, including the default 0. A record with level 0 and a
    // future expireTime still shows the expired text.
    if (level < 1)
        return S::text("expired", languageCode);
    // A missing expireTime formats 0 ms, which is the epoch.
    return date_format::yMdHm(expireTime.value_or(0), languageCode);
}
