// One request line of the helper protocol, decoded and checked for member
// types, and the one answer line.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::helper {

using nlohmann::ordered_json;

inline constexpr const char* kDefaultConfigPath = "config.json";
inline constexpr const char* kDefaultLogPath = "log/clash.log";

struct StartParams
{
    std::string config;
    std::string workDir;
    std::optional<std::string> corePath; // checked against the installed core when given
    std::string configPath = kDefaultConfigPath;
    std::string logPath = kDefaultLogPath;
};

enum class HelperAction { Ping, Start, Stop };

struct HelperRequest
{
    ordered_json id; // echoed as given (text or number), null when absent
    HelperAction action = HelperAction::Ping;
    StartParams start; // filled for Start only
};

struct DecodedRequest
{
    std::optional<HelperRequest> request;
    ordered_json id;   // whatever id could be read, for the error answer
    std::string error; // set when request is empty
};

// Never throws: bad JSON, a value that is not an object or a member of the
// wrong type gives an error text for the answer.
DecodedRequest decodeHelperRequest(std::string_view line);

const char* actionName(HelperAction action);

// {"id", "ok", "error" (when not ok), "data" (when given)} and "\n".
std::string helperResponseLine(const ordered_json& id, bool ok, const std::string& error,
                               const ordered_json& data = nullptr);

} // namespace corvane::helper
