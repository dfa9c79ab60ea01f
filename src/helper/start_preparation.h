// Everything a "start" names is checked, and the caller's files are opened,
// before the core runs as root: the core executable, the configuration (its
// ports, its file and listener members, its rule-set files), the working
// directory and the files inside it. The rule-set files are copied, from the
// descriptors that were checked, into the core's own folder, and the core's
// configuration names the copies.
#pragma once

#include "core_folder.h"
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
                                       const CoreSupervisor& supervisor, const StateFolder& state, std::string& error);

} // namespace corvane::helper
