/*
 * Decides whether a file or folder is out of reach of anyone but root and the helper's own
 * effective user, returning a readable reason when it is not and an empty string when it is. The
 * path is first resolved with realpath, so each later check sees the real file and folders rather
 * than a link. A file must be a regular file whose owner is trusted and which neither group nor
 * others may write. Then every folder from its parent up to "/" is held to the same owner rule and
 * to the same write rule, unless the folder has the sticky bit.
 */
#include "trusted_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::helper {

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool trustedOwner(uid_t uid)
{
    // The effective user counts too, so a helper run by a developer without root still accepts
    // that developer's own files.
    return uid == 0 || uid == ::geteuid();
}

std::string ownerProblem(const struct stat& st, const std::string& what)
{
    if (!trustedOwner(st.st_uid))
        return what + " belongs to uid " + std::to_string(st.st_uid) + ", not to root";
    return {};
}

// Every folder from `folder` up to "/": whoever may change one of them may
// swap what lies below.
std::string untrustedFoldersReason(std::string folder, const std::string& what)
{
    struct stat st
    {
    };
    for (;;) {
        // An empty string stands for the root folder: trimming "/usr" at its only slash leaves "",
        // which is checked as "/" and then ends the walk.
        const std::string name = folder.empty() ? std::string("/") : folder;
        if (::lstat(name.c_str(), &st) != 0)
            return "the folder " + name + " of " + what + " cannot be checked: " + std::strerror(errno);
        if (std::string problem = ownerProblem(st, "the folder " + name + " of " + what); !problem.empty())
            return problem;
        // With the sticky bit set, only an entry's owner can rename or remove it, so a folder
        // writable by others is still accepted.
        if ((st.st_mode & kWritableByOthers) != 0 && (st.st_mode & S_ISVTX) == 0)
            return "the folder " + name + " of " + what + " is writable by group or others";
        if (folder.empty())
            break;
        // Removes the last component: "/usr/local/bin" becomes "/usr/local", then "/usr", then "".
        folder.erase(folder.rfind('/'));
    }
    return {};
}

std::optional<std::string> canonicalPath(const std::string& path, const std::string& what, std::string& error)
{
    char resolved[PATH_MAX];
    // realpath resolves every link and "..", and fails when the path does not exist; errno then
    // names the reason.
    if (!::realpath(path.c_str(), resolved)) {
        error = what + " cannot be resolved: " + std::strerror(errno);
        return std::nullopt;
    }
    return std::string(resolved);
}

} // namespace

std::string untrustedPathReason(const std::string& path, const std::string& what)
{
    std::string error;
    const auto canonical = canonicalPath(path, what, error);
    if (!canonical)
        return error;

    struct stat st
    {
    };
    // The canonical path holds no links, so lstat sees the file itself.
    if (::lstat(canonical->c_str(), &st) != 0)
        return what + " cannot be checked: " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return what + " is not a regular file";
    if (std::string problem = ownerProblem(st, what + " " + *canonical); !problem.empty())
        return problem;
    if ((st.st_mode & kWritableByOthers) != 0)
        return what + " " + *canonical + " is writable by group or others";
    // The parent folder is the text before the last slash: "/usr/bin/core" gives "/usr/bin", and
    // "/core" gives "", which means the root.
    return untrustedFoldersReason(canonical->substr(0, canonical->rfind('/')), what);
}

std::string untrustedFolderReason(const std::string& path, const std::string& what)
{
    std::string error;
    const auto canonical = canonicalPath(path, what, error);
    if (!canonical)
        return error;
    // "/" becomes "" so the walk checks the root only once.
    return untrustedFoldersReason(*canonical == "/" ? std::string() : *canonical, what);
}

} // namespace corvane::helper
