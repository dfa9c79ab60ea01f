/*
 * Converts service messages between JSON objects and records. Each fromJson checks the value with
 * requireObject and reads every field by key. Each toJson writes every field back under the key it
 * was read from.
 */
#include "model/message_data.h"

using namespace jsonf;

MessageItem MessageItem::fromJson(const Json& json)
{
    requireObject(json, "MessageItem");
    MessageItem m;
    m.id = optInt(json, "id");
    m.title = optText(json, "title");
    m.content = optText(json, "content");
    m.url = optText(json, "url");
    m.type = optInt(json, "type");
    m.createTime = optInt(json, "createTime");
    m.isRead = optBool(json, "isRead");
    return m;
}

Json MessageItem::toJson() const
{
    Json j = Json::object();
    j["id"] = orNull(id);
    j["title"] = orNull(title);
    j["content"] = orNull(content);
    j["url"] = orNull(url);
    j["type"] = orNull(type);
    j["createTime"] = orNull(createTime);
    j["isRead"] = orNull(isRead);
    return j;
}

MessageData MessageData::fromJson(const Json& json)
{
    requireObject(json, "MessageData");
    MessageData d;
    // Each element goes through MessageItem::fromJson. The list stays optional: unlike
    // UserSession, a missing list is not refused.
    d.list = optRecordList<MessageItem>(json, "list");
    return d;
}

Json MessageData::toJson() const
{
    Json j = Json::object();
    // The list is written through recordListOrNull, the counterpart of optRecordList above.
    j["list"] = recordListOrNull(list);
    return j;
}
