#include "start_preparation.h"

#include "bounded_json.h"
#include "config_checks.h"
#include "config_members.h"
#include "config_redaction.h"
#include "trusted_paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace corvane::helper {

using nlohmann::ordered_json;

namespace {

std::string quoted(const std::string& key)
{
    return "\"" + key + "\"";
}

// The part of `path` below the folder `dir`, if it lies below it.
std::optional<std::string> below(const std::string& path, std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::string prefix = dir == "/" ? dir : dir + "/";
    if (dir.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return path.substr(prefix.size());
}

// Inside the installation's rule-set folder, which only root can change:
// opened for reading, or invalid with `error` empty when the path does not
// point into that folder at all.
UniqueFd openInstalledRuleSet(const RuleSetPath& ruleSet, const std::string& ruleSetDir, std::string& error)
{
    char folder[PATH_MAX];
    char file[PATH_MAX];
    if (ruleSetDir.empty() || !::realpath(ruleSetDir.c_str(), folder) ||
        (!below(ruleSet.path, ruleSetDir) && !below(ruleSet.path, folder)))
        return {};
    if (!::realpath(ruleSet.path.c_str(), file)) {
        error = "cannot open " + quoted(ruleSet.key) + ": " + std::strerror(errno);
        return {};
    }
    if (!below(file, folder)) {
        error = quoted(ruleSet.key) + " leads out of the installed rule-set folder";
        return {};
    }
    if (error = untrustedPathReason(file, quoted(ruleSet.key)); !error.empty())
        return {};
    // O_NONBLOCK: a FIFO must not hang the helper (it is refused below).
    UniqueFd fd(::open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st
    {
    };
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot open " + quoted(ruleSet.key);
        return {};
    }
    return fd;
}

// The core reads rule-set files as root, so it may only read what the caller
// could read itself: a file of the caller's inside the working directory
// (relative paths start there), or one of the installation's own. Opened
// here and checked on the open file, which is what gets copied for the core.
UniqueFd openRuleSet(const RuleSetPath& ruleSet, const std::string& sentWorkDir, const WorkDir& workDir,
                     const Caller& caller, const HelperOptions& options, std::string& error)
{
    std::optional<std::string> inside;
    if (!ruleSet.path.empty() && ruleSet.path.front() != '/')
        inside = ruleSet.path;
    else if (!(inside = below(ruleSet.path, sentWorkDir)))
        inside = below(ruleSet.path, workDir.path);
    if (!inside) {
        UniqueFd fd = openInstalledRuleSet(ruleSet, options.ruleSetDir, error);
        if (!fd.valid() && error.empty())
            error = quoted(ruleSet.key) + " must lie inside \"work_dir\" or the installed rule-set folder";
        return fd;
    }
    const auto parts = insidePathComponents(*inside, ruleSet.key, error);
    if (!parts)
        return {};
    return openCallersFileInside(workDir, *parts, caller, ruleSet.key, error);
}

// "rule-set-<n>" with the original's extension, which a core may read the
// format from.
std::string copyName(std::size_t index, const std::string& original)
{
    constexpr std::size_t kMaxExtension = 16;
    std::string name = "rule-set-" + std::to_string(index);
    const std::string base = original.substr(original.rfind('/') + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0 || base.size() - dot > kMaxExtension)
        return name;
    const std::string extension = base.substr(dot);
    if (std::all_of(extension.begin() + 1, extension.end(), [](unsigned char c) { return std::isalnum(c); }))
        name += extension;
    return name;
}

// The configuration as sent, but for the rule-set paths, which name the
// copies; the text is not touched when it names no rule set.
std::string configForCore(std::string& sent, const ordered_json& parsed, const std::vector<RuleSetPath>& ruleSets,
                          const std::vector<std::string>& copies)
{
    if (ruleSets.empty())
        return std::move(sent);
    ordered_json rewritten = parsed;
    for (std::size_t i = 0; i < ruleSets.size(); ++i)
        rewritten[ruleSets[i].pointer] = copies[i];
    // The text holds the node credential: do not leave it behind.
    std::fill(sent.begin(), sent.end(), '\0');
    sent.clear();
    return rewritten.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace

std::optional<CoreLaunch> prepareStart(StartParams& p, const Caller& caller, const HelperOptions& options,
                                       const CoreSupervisor& supervisor, const StateFolder& state, std::string& error)
{
    if (const std::string problem = supervisor.coreProblem(); !problem.empty()) {
        error = problem;
        return std::nullopt;
    }
    // The helper only ever runs the executable it was installed with.
    if (p.corePath && !supervisor.isInstalledCore(*p.corePath)) {
        error = "\"core_path\" is not the installed core";
        return std::nullopt;
    }
    // What the core would do as root is read from the configuration, so a
    // text the helper cannot read is not run.
    const ordered_json config = bounded_json::parse<ordered_json>(p.config);
    if (config.is_discarded() || !config.is_object()) {
        const auto refusal = bounded_json::refusal(p.config);
        error = refusal ? "\"config\" refused: " + *refusal : std::string("\"config\" is not a JSON object");
        return std::nullopt;
    }
    if (error = privilegedPortProblem(config); !error.empty())
        return std::nullopt;
    if (error = uncheckedMemberProblem(config); !error.empty())
        return std::nullopt;
    const auto ruleSets = ruleSetPaths(config, error);
    if (!ruleSets)
        return std::nullopt;

    const auto configParts = insidePathComponents(p.configPath, "config_path", error);
    if (!configParts)
        return std::nullopt;
    const auto logParts = insidePathComponents(p.logPath, "log_path", error);
    if (!logParts)
        return std::nullopt;
    auto workDir = openWorkDir(p.workDir, caller, error);
    if (!workDir)
        return std::nullopt;
    // The folder goes again (with any copies) when the start is refused.
    auto folder = state.newCoreFolder(error);
    if (!folder)
        return std::nullopt;
    std::vector<std::string> copies;
    for (std::size_t i = 0; i < ruleSets->size(); ++i) {
        const RuleSetPath& ruleSet = (*ruleSets)[i];
        const UniqueFd file = openRuleSet(ruleSet, p.workDir, *workDir, caller, options, error);
        if (!file.valid())
            return std::nullopt;
        auto copy = folder->copyIn(file.get(), copyName(i, ruleSet.path), ruleSet.key, error);
        if (!copy)
            return std::nullopt;
        copies.push_back(std::move(*copy));
    }
    UniqueFd configDir = openParentInside(*workDir, *configParts, caller, "config_path", error);
    if (!configDir.valid())
        return std::nullopt;
    UniqueFd logDir = openParentInside(*workDir, *logParts, caller, "log_path", error);
    if (!logDir.valid())
        return std::nullopt;
    if (!writePrivateCopy(configDir.get(), configParts->back(), redactNodeAuthForDisk(p.config, config), caller,
                          "config_path", error))
        return std::nullopt;
    UniqueFd log = openCallerLog(logDir.get(), logParts->back(), caller, "log_path", error);
    if (!log.valid())
        return std::nullopt;
    CoreLaunch launch;
    launch.folder = std::move(*folder);
    launch.workDirPath = workDir->path;
    launch.log = std::move(log);
    launch.config = configForCore(p.config, config, *ruleSets, copies);
    launch.callerUid = caller.uid;
    return launch;
}

} // namespace corvane::helper
