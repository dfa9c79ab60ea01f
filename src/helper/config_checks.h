// What the helper reads in a caller's core configuration before running it
// as root: the ports it asks the core to listen on, and the rule-set files
// it asks the core to read. Both dialects are read (the Clash style and the
// sing-box style); members of other shapes are left to the core to refuse.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace corvane::helper {

// Binding below this port needs privileges the caller does not have.
inline constexpr unsigned kFirstUnprivilegedPort = 1024;

// Why a listener or controller port of `config` is refused (below 1024, or
// not readable as a port), or empty when all are acceptable. Port 0 (a
// listener switched off, or a port of the system's choosing) is accepted.
std::string privilegedPortProblem(const nlohmann::ordered_json& config);

struct RuleSetPath
{
    std::string key;  // where the path stands, e.g. route.rule_set[0].path
    std::string path; // as written: absolute, or relative to the working directory
    nlohmann::ordered_json::json_pointer pointer; // the same place, for rewriting it
};

// The rule-set file paths of either dialect ("route.rule_set" and
// "rule-providers"); empty with `error` set when a path is not text.
std::optional<std::vector<RuleSetPath>> ruleSetPaths(const nlohmann::ordered_json& config, std::string& error);

} // namespace corvane::helper
