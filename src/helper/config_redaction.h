// The copy of a configuration that the helper leaves on disk for the caller:
// the same redaction as the client applies to its own copy, so neither copy
// ever holds a node credential in the clear. The core itself still gets the
// real text on its standard input.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace corvane::helper {

inline constexpr const char* kNodeAuthPlaceholder = "CORV_NODE_AUTH_TOKEN";
inline constexpr const char* kNodeAuthRedacted = "CORV_NODE_AUTH_REDACTED";

// The client knows the injected password and replaces every proxy member
// holding it (or the placeholder). The helper is not told which password was
// injected, so it takes every proxy's credential members (password, uuid and
// the like) for secrets and applies the client's rule with those: each text
// member of an entry of "proxies" or "outbounds" that equals a secret or the
// placeholder becomes the redaction marker. The result is the client's form:
// `config` byte for byte when nothing changed, compact JSON otherwise.
std::string redactNodeAuthForDisk(const std::string& config, const nlohmann::ordered_json& parsed);

} // namespace corvane::helper
