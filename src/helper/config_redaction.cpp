/*
 * Passes the on-disk copy's redaction straight to the shared credential redaction.
 */
#include "config_redaction.h"

namespace corvane::helper {

std::string redactNodeAuthForDisk(const std::string& config, const nlohmann::ordered_json& parsed)
{
    return credential_redaction::redactedCopy(config, parsed);
}

} // namespace corvane::helper
