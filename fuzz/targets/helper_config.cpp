// What the privileged helper reads in the configuration a caller asks it to
// run as root: the ports, the file and listener members, the rule-set paths
// (and their rewriting to the copies), and the redacted copy it leaves on
// disk. Read the way a start request is prepared.
#include "bounded_json.h"
#include "config_checks.h"
#include "config_members.h"
#include "config_redaction.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

using nlohmann::ordered_json;
using namespace corvane::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ordered_json config = bounded_json::parse<ordered_json>(text);
    if (config.is_discarded() || !config.is_object())
        return 0;
    (void)privilegedPortProblem(config);
    (void)uncheckedMemberProblem(config);
    std::string error;
    if (const auto ruleSets = ruleSetPaths(config, error)) {
        ordered_json rewritten = config;
        for (const RuleSetPath& ruleSet : *ruleSets)
            rewritten[ruleSet.pointer] = "/copy";
        (void)rewritten.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }
    (void)redactNodeAuthForDisk(text, config);
    return 0;
}
