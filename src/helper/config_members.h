// Members of a core configuration that name files or listeners. The core
// runs as root: a file it opens, or a socket or folder it serves, is opened
// with root's rights, so only the members the helper knows and checks get
// through (the listener ports, the rule-set files it copies, the inbound
// addresses, and the URL paths of proxy transports, which name no file).
// Any other such member, at any depth and in either dialect ("external-ui",
// "external-controller-unix", "listeners", "log-file", "log.output",
// "experimental.cache_file.path", a certificate path ...), refuses the
// configuration, named in the refusal.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace corvane::helper {

// Why `config` holds a file or listener member the helper does not let
// through, or empty when it holds none.
std::string uncheckedMemberProblem(const nlohmann::ordered_json& config);

} // namespace corvane::helper
