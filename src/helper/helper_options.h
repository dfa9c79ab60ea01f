// Command-line options of corvane-helper. They belong to the installation
// (socket, core executable, who may call, log file), never to a caller.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::helper {

inline constexpr const char* kDefaultSocketPath = "/var/run/com.corvane.helper.sock";
inline constexpr const char* kDefaultStateDir = "/var/run/com.corvane.helper";

struct HelperOptions
{
    std::string socketPath = kDefaultSocketPath;
    std::string corePath;         // the one executable this helper ever runs
    std::vector<uid_t> allowUids; // root is always allowed on top of these
    std::vector<gid_t> allowGids; // primary or supplementary group of the caller
    std::string logPath;          // empty: standard error
    std::string ruleSetDir;       // the installation's rule-set folder; empty: none
    std::string stateDir = kDefaultStateDir; // root's own: the cores' folders and the copies they read
};

struct ParsedOptions
{
    std::optional<HelperOptions> options; // empty on error or --help
    std::string message;                  // error text, or the usage for --help
    bool help = false;
};

ParsedOptions parseHelperOptions(int argc, const char* const* argv);

extern const char* const kHelperUsage;

} // namespace corvane::helper
