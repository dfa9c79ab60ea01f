// Everything a "start" names is checked, and the caller's files are opened,
// before the core runs as root: the core executable, the configuration (its
// ports and rule-set files), the working directory and the files inside it.
#pragma once

#include "core_supervisor.h"
#include "helper_options.h"
#include "helper_request.h"
#include "safe_paths.h"

#include <optional>
#include <string>

namespace corvane::helper {

// On success the launch (which takes over the configuration text) is ready
// for the supervisor; otherwise `error` holds the answer for the caller.
std::optional<CoreLaunch> prepareStart(StartParams& params, const Caller& caller, const HelperOptions& options,
                                       const CoreSupervisor& supervisor, std::string& error);

} // namespace corvane::helper
