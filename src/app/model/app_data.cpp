/*
 * Decodes and encodes the persisted AppData record. fromJson maps legacy keys on a copy of the
 * stored object, then reads each field and falls back to the struct's defaults where a reader
 * yields nothing. toStoredJson blanks the session-token members that tokenMembers finds;
 * holdsTokens checks an already stored record for such members.
 */
#include "model/app_data.h"

#include <algorithm>

using namespace jsonf;

namespace {

// Older versions called the selected node a "line".
Json repairLegacyKeys(const Json& stored)
{
    // Works on a copy, so the caller's JSON is left untouched. A current key wins over its legacy
    // twin: {"selectLine": A} gains "selectNode": A, while {"selectNode": B, "selectLine": A}
    // keeps B.
    Json json = stored;
    auto absentOrNull = [&](const char* key) { return !member(json, key); };
    if (absentOrNull("selectNode") && member(json, "selectLine"))
        json["selectNode"] = json["selectLine"];
    if (absentOrNull("nodeList") && member(json, "lineList"))
        json["nodeList"] = json["lineList"];
    return json;
}

std::vector<qint64> readIds(const Json& json, const char* key)
{
    std::vector<qint64> out;
    const Json* v = member(json, key);
    if (!v)
        return out;
    // A value that is not an array fails the whole decode with a DecodeError naming the key. An
    // element that is neither null nor a number names its index, for example readMsgIds[2].
    if (!v->is_array())
        throw DecodeError(key, "a list of numbers");
    for (std::size_t i = 0; i < v->size(); ++i) {
        const Json& e = (*v)[i];
        if (e.is_null())
            out.push_back(0); // a missing number reads as 0
        else if (e.is_number())
            out.push_back(intFromJsonTolerant(&e));
        else
            throw DecodeError(std::string(key) + "[" + std::to_string(i) + "]", "a number");
    }
    return out;
}

bool readBool(const Json& json, const char* key)
{
    return optBool(json, key).value_or(false);
}

Json textList(const QStringList& list)
{
    return orNull(std::optional<QStringList>(list));
}

// Every member of a record that can hold a session token: the record's own,
// the profile's (the profile endpoint repeats it) and each signed-in
// device's (the service sends this device's in full).
template <class J>
std::vector<J*> tokenMembers(J& record)
{
    // Generic over J, so the same walk yields mutable pointers for toStoredJson and const pointers
    // for holdsTokens.
    std::vector<J*> out;
    auto add = [&out](J& object) {
        // Values that are not objects, such as a null profile or a non-object list entry, are
        // skipped instead of failing the walk.
        if (!object.is_object())
            return;
        if (auto it = object.find("token"); it != object.end())
            out.push_back(&*it);
    };
    add(record);
    if (!record.is_object())
        return out;
    if (auto user = record.find("userData"); user != record.end())
        add(*user);
    if (auto session = record.find("userSession"); session != record.end() && session->is_object()) {
        if (auto list = session->find("list"); list != session->end() && list->is_array()) {
            for (J& item : *list)
                add(item);
        }
    }
    return out;
}

} // namespace

AppData AppData::fromJson(const Json& stored)
{
    requireObject(stored, "AppData");
    const Json json = repairLegacyKeys(stored);
    AppData d;
    d.token = optText(json, "token");
    d.userData = optRecord<UserData>(json, "userData").value_or(UserData{});
    d.userDevice = optRecord<UserDevice>(json, "userDevice").value_or(UserDevice{});
    d.userSession = optRecord<UserSession>(json, "userSession").value_or(UserSession{});
    d.currentLocale = optText(json, "currentLocale").value_or(QString());
    // A missing port falls back to kDefaultProxyPort, which holds the same value as the field's
    // own default.
    d.proxyPort = optText(json, "proxyPort").value_or(QString::fromLatin1(kDefaultProxyPort));
    d.autoConnect = readBool(json, "autoConnect");
    d.startUp = readBool(json, "startUp");
    d.background = readBool(json, "background");
    d.installDay = optText(json, "installDay").value_or(QString());
    d.selectNode = optRecord<VpnNode>(json, "selectNode").value_or(VpnNode::autoSelect());
    d.nodeList = optRecordList<VpnNode>(json, "nodeList").value_or(std::vector<VpnNode>{});
    d.readMsgIds = readIds(json, "readMsgIds");
    // protocol is kept as raw JSON without any check of its shape. A missing member resets it to
    // empty rather than keeping the default Auto entry.
    if (const Json* p = member(json, "protocol"))
        d.protocol = *p;
    else
        d.protocol.reset();
    // bypasserType keeps its default 0 when absent, but a present value that is not a number fails
    // the decode.
    if (const Json* b = member(json, "bypasserType")) {
        if (!b->is_number())
            throw DecodeError("bypasserType", "a number");
        d.bypasserType = intFromJsonTolerant(b);
    }
    d.bypassAppList = optTextList(json, "bypassAppList").value_or(QStringList{});
    d.bypassSiteList = optTextList(json, "bypassSiteList").value_or(QStringList{});
    d.bypassSubList = optTextList(json, "bypassSubList").value_or(QStringList{});
    d.routeAppList = optTextList(json, "routeAppList").value_or(QStringList{});
    d.routeSiteList = optTextList(json, "routeSiteList").value_or(QStringList{});
    d.routeSubList = optTextList(json, "routeSubList").value_or(QStringList{});
    return d;
}

Json AppData::toJson() const
{
    Json j = Json::object();
    j["token"] = orNull(token);
    j["userData"] = userData.toJson();
    j["userDevice"] = userDevice.toJson();
    j["userSession"] = userSession.toJson();
    j["currentLocale"] = text(currentLocale);
    j["proxyPort"] = text(proxyPort);
    j["autoConnect"] = autoConnect;
    j["startUp"] = startUp;
    j["background"] = background;
    j["installDay"] = text(installDay);
    j["selectNode"] = selectNode.toJson();
    Json nodes = Json::array();
    for (const VpnNode& n : nodeList)
        nodes.push_back(n.toJson());
    j["nodeList"] = std::move(nodes);
    j["readMsgIds"] = readMsgIds;
    // An empty protocol is written as JSON null.
    j["protocol"] = protocol ? *protocol : Json(nullptr);
    j["bypasserType"] = bypasserType;
    j["bypassAppList"] = textList(bypassAppList);
    j["bypassSiteList"] = textList(bypassSiteList);
    j["bypassSubList"] = textList(bypassSubList);
    j["routeAppList"] = textList(routeAppList);
    j["routeSiteList"] = textList(routeSiteList);
    j["routeSubList"] = textList(routeSubList);
    return j;
}

Json AppData::toStoredJson() const
{
    Json j = toJson();
    // Tokens are nulled, not removed, so the stored record keeps toJson's keys. The record's own
    // token, the profile's copy and each session entry's token are all cleared.
    for (Json* token : tokenMembers(j))
        *token = nullptr;
    return j;
}

bool AppData::holdsTokens(const Json& stored)
{
    const std::vector<const Json*> tokens = tokenMembers(stored);
    // A record passes as token-free only when every token member it has is null; a record with no
    // token members at all also yields false.
    return std::any_of(tokens.begin(), tokens.end(), [](const Json* t) { return !t->is_null(); });
}
