// Messages from the service.
#pragma once

#include "common/json_fields.h"

#include <optional>
#include <vector>

struct MessageItem
{
    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QString> content;
    std::optional<QString> url;
    std::optional<qint64> type;       // 2: a message with a link
    std::optional<qint64> createTime; // ms since the epoch
    std::optional<bool> isRead;       // replaced locally from the read-message ids

    static MessageItem fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const MessageItem&) const = default;
};

struct MessageData
{
    std::optional<std::vector<MessageItem>> list;

    static MessageData fromJson(const Json& json);
    Json toJson() const;
};
