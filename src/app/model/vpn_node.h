// One server node of the service, and the node list answer.
#pragma once

#include "common/json_fields.h"

#include <optional>
#include <vector>

struct VpnNode
{
    // Latency of a node that has not been measured, or could not be reached.
    static constexpr qint64 kUnknownPing = 10000;

    std::optional<qint64> id = 0;
    std::optional<QString> name = QString();
    std::optional<QString> connAddress = QString();
    std::optional<qint64> connPort = 0;
    std::optional<QString> connSni = QString();
    std::optional<qint64> middle_delay = 0;
    std::optional<qint64> delay = 0;
    std::optional<QString> area = QString();
    std::optional<QString> desc = QString();
    std::optional<QString> portrait = QString();
    qint64 level = 0;
    qint64 pingValue = kUnknownPing;
    std::optional<QString> protocolType;
    qint64 type = 0;

    static VpnNode fromJson(const Json& json);
    Json toJson() const;

    // The "Auto Select" entry that stands for automatic selection.
    static VpnNode autoSelect();

    bool operator==(const VpnNode&) const = default;
};

struct VpnNodeList
{
    std::optional<std::vector<VpnNode>> list = std::vector<VpnNode>{};

    static VpnNodeList fromJson(const Json& json);
    Json toJson() const;
};
