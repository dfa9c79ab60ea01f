// The files a caller names: its working directory and the configuration copy
// and core log inside it. The helper runs as root and the caller controls
// that tree, so every step works on descriptors: components are opened one by
// one without following symbolic links, new files are created exclusively and
// handed to the caller, and an existing log must already be the caller's.
#pragma once

#include "unique_fd.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace corvane::helper {

struct Caller
{
    uid_t uid = 0;
    gid_t gid = 0;
};

struct WorkDir
{
    UniqueFd fd;
    std::string path; // canonical
};

// An absolute path to an existing directory owned by the caller.
std::optional<WorkDir> openWorkDir(const std::string& path, const Caller& caller, std::string& error);

// A relative path that stays inside the working directory: not empty, not
// absolute, no ".." component. Returns its components ("." and empty ones
// dropped); the last one is the file name.
std::optional<std::vector<std::string>> insidePathComponents(const std::string& path, const std::string& key,
                                                             std::string& error);

enum class MissingFolders { Create, Refuse };

// Opens the directory that holds the last component, creating missing
// directories for the caller when asked to. Every directory on the way must
// be the caller's; none may be a symbolic link.
UniqueFd openParentInside(const WorkDir& workDir, const std::vector<std::string>& components, const Caller& caller,
                          const std::string& key, std::string& error, MissingFolders missing = MissingFolders::Create);

// Replaces `name` in `dir` with a file holding `content`, mode 0600, owned by
// the caller (written under a temporary name, then renamed over it).
bool writePrivateCopy(int dir, const std::string& name, std::string_view content, const Caller& caller,
                      const std::string& key, std::string& error);

// Opens `name` in `dir` for appending: created for the caller with mode 0600,
// or an existing regular file of the caller's with a single link.
UniqueFd openCallerLog(int dir, const std::string& name, const Caller& caller, const std::string& key,
                       std::string& error);

// Opens the existing file at `components` inside the working directory for
// reading when it is one the caller could read itself: reached without
// symbolic links through the caller's folders, a regular file of the
// caller's with a single link (another link could lead to anyone's file on
// the same volume). The checks are made on the open file, so what is read
// from the descriptor is what was checked, whatever the names become later.
UniqueFd openCallersFileInside(const WorkDir& workDir, const std::vector<std::string>& components, const Caller& caller,
                               const std::string& key, std::string& error);

} // namespace corvane::helper
