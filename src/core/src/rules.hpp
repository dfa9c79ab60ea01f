// Rule matching: picks the outbound for a destination, following select
// groups to the member they currently use.
#pragma once

#include "config.hpp"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace corvane::core {

// The content of one rule set: the same kinds of items as an inline rule.
struct RuleSetData
{
    std::unordered_set<std::string> domains;
    std::vector<std::string> suffixes;
    std::vector<std::string> keywords;
    std::vector<Cidr> cidrs;
};

// Reads a rule-set file. Each supported file format is one decoder; the
// first whose sniff() accepts the bytes reads them. Returns "" on success
// or an error text.
std::string loadRuleSetFile(const std::string& path, const std::string& declaredFormat, RuleSetData& out);

struct RouteDecision
{
    const OutboundConfig* outbound = nullptr; // never a Select
    std::string rule;                         // the rule that matched, or "final"
    std::string chain;                        // tags from the first choice to the leaf, " -> " joined
};

class Router
{
public:
    // Loads rule sets (relative paths from workDir). Returns an error text or "".
    std::string init(const CoreConfig& cfg, const std::string& workDir);
    RouteDecision route(const std::string& host) const;

private:
    const CoreConfig* cfg_ = nullptr;
    std::vector<std::pair<std::string, RuleSetData>> sets_;
    const RuleSetData* findSet(const std::string& tag) const;
};

} // namespace corvane::core
