/*
 * Converts the service's small account answers between JSON and structs. Each fromJson first
 * requires an object and then reads each field with the jsonf opt helpers. Each toJson writes the
 * same keys back, so an encoded record has the key set its decoder reads.
 */
#include "model/account_answers.h"

using namespace jsonf;

FreeTime FreeTime::fromJson(const Json& json)
{
    // Unlike the other records, FreeTime turns an empty count or time into 0. Its fields are
    // therefore plain numbers, and toJson writes numbers for them, never null.
    requireObject(json, "FreeTime");
    FreeTime f;
    f.quantity = optInt(json, "quantity").value_or(0);
    f.time = optInt(json, "time").value_or(0);
    return f;
}

Json FreeTime::toJson() const
{
    Json j = Json::object();
    j["quantity"] = quantity;
    j["time"] = time;
    return j;
}

UpdateModel UpdateModel::fromJson(const Json& json)
{
    requireObject(json, "UpdateModel");
    // Every field is overwritten with the reader's result, so the struct's defaults, such as the
    // empty newAppVersion, do not survive decoding.
    UpdateModel u;
    u.newAppVersion = optText(json, "newAppVersion");
    u.newAppBuild = optInt(json, "newAppBuild");
    u.updateTitle = optText(json, "updateTitle");
    u.updateContent = optText(json, "updateContent");
    u.isForce = optBool(json, "isForce");
    u.hasNewVersion = optBool(json, "hasNewVersion");
    u.showDialog = optBool(json, "showDialog");
    u.appId = optText(json, "appId");
    u.appUrl = optText(json, "appUrl");
    return u;
}

Json UpdateModel::toJson() const
{
    Json j = Json::object();
    j["newAppVersion"] = orNull(newAppVersion);
    j["newAppBuild"] = orNull(newAppBuild);
    j["updateTitle"] = orNull(updateTitle);
    j["updateContent"] = orNull(updateContent);
    j["isForce"] = orNull(isForce);
    j["hasNewVersion"] = orNull(hasNewVersion);
    j["showDialog"] = orNull(showDialog);
    j["appId"] = orNull(appId);
    j["appUrl"] = orNull(appUrl);
    return j;
}

WebTokenData WebTokenData::fromJson(const Json& json)
{
    requireObject(json, "WebTokenData");
    WebTokenData w;
    w.token = optText(json, "token");
    w.recharge = optText(json, "recharge");
    w.help = optText(json, "help");
    return w;
}

Json WebTokenData::toJson() const
{
    Json j = Json::object();
    j["token"] = orNull(token);
    j["recharge"] = orNull(recharge);
    j["help"] = orNull(help);
    return j;
}

Plan Plan::fromJson(const Json& json)
{
    requireObject(json, "Plan");
    Plan p;
    p.id = optInt(json, "id");
    p.sku = optText(json, "sku");
    p.title = optText(json, "title");
    // priceAccount is the one field read as a real number; the other numeric fields are read as
    // integers.
    p.priceAccount = optReal(json, "priceAccount");
    p.unit = optText(json, "unit");
    p.duration = optText(json, "duration");
    p.price = optText(json, "price");
    p.comment = optText(json, "comment");
    p.desc = optText(json, "desc");
    p.discount = optText(json, "discount");
    p.status = optInt(json, "status");
    p.smallDesc = optText(json, "smallDesc");
    p.nearCost = optInt(json, "nearCost");
    p.level = optInt(json, "level");
    return p;
}

Json Plan::toJson() const
{
    Json j = Json::object();
    j["id"] = orNull(id);
    j["sku"] = orNull(sku);
    j["title"] = orNull(title);
    j["priceAccount"] = orNull(priceAccount);
    j["unit"] = orNull(unit);
    j["duration"] = orNull(duration);
    j["price"] = orNull(price);
    j["comment"] = orNull(comment);
    j["desc"] = orNull(desc);
    j["discount"] = orNull(discount);
    j["status"] = orNull(status);
    j["smallDesc"] = orNull(smallDesc);
    j["nearCost"] = orNull(nearCost);
    j["level"] = orNull(level);
    return j;
}

PlanData PlanData::fromJson(const Json& json)
{
    requireObject(json, "PlanData");
    PlanData d;
    // The list stays an optional vector instead of defaulting to an empty one, and toJson passes
    // it on through recordListOrNull.
    d.list = optRecordList<Plan>(json, "list");
    return d;
}

Json PlanData::toJson() const
{
    Json j = Json::object();
    j["list"] = recordListOrNull(list);
    return j;
}

OrderData OrderData::fromJson(const Json& json)
{
    requireObject(json, "OrderData");
    OrderData o;
    o.orderId = optInt(json, "orderId");
    return o;
}

Json OrderData::toJson() const
{
    Json j = Json::object();
    j["orderId"] = orNull(orderId);
    return j;
}
