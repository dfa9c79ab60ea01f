// How the core executable is told what to run: configuration on standard
// input, working directory and log file as flags.
#pragma once

#include <string>
#include <vector>

namespace corvane::helper {

// argv for the core (argv[0] is the executable). The configuration never
// appears here: it travels through the core's standard input ("-c -").
std::vector<std::string> coreCommandLine(const std::string& corePath, const std::string& workDir,
                                         const std::string& logPath);

} // namespace corvane::helper
