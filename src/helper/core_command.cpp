/*
 * Builds the core's argument vector: the configuration from standard input, and the folder and log
 * file as flags.
 */
#include "core_command.h"

namespace corvane::helper {

std::vector<std::string> coreCommandLine(const std::string& corePath, const std::string& workDir,
                                         const std::string& logPath)
{
    return {corePath, "-c", "-", "-d", workDir, "-l", logPath};
}

} // namespace corvane::helper
