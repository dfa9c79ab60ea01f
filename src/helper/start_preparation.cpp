#include "start_preparation.h"

#include "bounded_json.h"
#include "config_checks.h"
#include "config_redaction.h"
#include "trusted_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

// Inside the installation's rule-set folder, which only root can change.
bool isInstalledRuleSet(const RuleSetPath& ruleSet, const std::string& ruleSetDir, std::string& error)
{
    char folder[PATH_MAX];
    char file[PATH_MAX];
    if (ruleSetDir.empty() || !::realpath(ruleSetDir.c_str(), folder) ||
        (!below(ruleSet.path, ruleSetDir) && !below(ruleSet.path, folder)))
        return false;
    if (!::realpath(ruleSet.path.c_str(), file)) {
        error = "cannot open " + quoted(ruleSet.key) + ": " + std::strerror(errno);
        return false;
    }
    if (!below(file, folder)) {
        error = quoted(ruleSet.key) + " leads out of the installed rule-set folder";
        return false;
    }
    error = untrustedPathReason(file, quoted(ruleSet.key));
    return error.empty();
}

// The core reads rule-set files as root, so it may only read what the caller
// could read itself: a file of the caller's inside the working directory
// (relative paths start there), or one of the installation's own.
bool isRuleSetAllowed(const RuleSetPath& ruleSet, const std::string& sentWorkDir, const WorkDir& workDir,
                      const Caller& caller, const HelperOptions& options, std::string& error)
{
    std::optional<std::string> inside;
    if (!ruleSet.path.empty() && ruleSet.path.front() != '/')
        inside = ruleSet.path;
    else if (!(inside = below(ruleSet.path, sentWorkDir)))
        inside = below(ruleSet.path, workDir.path);
    if (!inside) {
        if (isInstalledRuleSet(ruleSet, options.ruleSetDir, error))
            return true;
        if (error.empty())
            error = quoted(ruleSet.key) + " must lie inside \"work_dir\" or the installed rule-set folder";
        return false;
    }
    const auto parts = insidePathComponents(*inside, ruleSet.key, error);
    return parts && isCallersFileInside(workDir, *parts, caller, ruleSet.key, error);
}

} // namespace

std::optional<CoreLaunch> prepareStart(StartParams& p, const Caller& caller, const HelperOptions& options,
                                       const CoreSupervisor& supervisor, std::string& error)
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
    for (const RuleSetPath& ruleSet : *ruleSets)
        if (!isRuleSetAllowed(ruleSet, p.workDir, *workDir, caller, options, error))
            return std::nullopt;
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
    launch.workDir = std::move(workDir->fd);
    launch.workDirPath = workDir->path;
    launch.log = std::move(log);
    launch.config = std::move(p.config);
    launch.callerUid = caller.uid;
    return launch;
}

} // namespace corvane::helper
