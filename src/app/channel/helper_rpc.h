// The privileged helper's wire format: one JSON object per line.
#pragma once

#include "common/json_fields.h"

#include <QString>
#include <optional>

struct HelperRpcResponse
{
    std::optional<QString> id;
    bool ok = false;
    std::optional<QString> error;
    Json data; // null when absent

    // Never throws: anything but a JSON object gives ok false,
    // "invalid helper response".
    static HelperRpcResponse fromJsonLine(const QString& line);
};

// {"id": <µs since the epoch as text>, "action": ..., <params>...}
Json buildHelperRequestEnvelope(const QString& action, const Json& params);
