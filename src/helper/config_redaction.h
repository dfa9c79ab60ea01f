// The copy of a configuration that the helper leaves on disk for the caller:
// the same redaction as the client applies to its own copy (one shared list),
// so neither copy ever holds a credential in the clear. The core itself still
// gets the real text on its standard input.
#pragma once

#include "credential_redaction.h"

#include <nlohmann/json.hpp>

#include <string>

namespace corvane::helper {

// The helper is not told which node credential was injected; every
// credential member of the configuration (proxies', inbound users', the
// controller secret, "authentication" ...) is hidden, and so is any other
// text equal to one of them. The result is the client's form: `config` byte
// for byte when nothing changed, compact JSON otherwise.
std::string redactNodeAuthForDisk(const std::string& config, const nlohmann::ordered_json& parsed);

} // namespace corvane::helper
