/*
 * Opens and writes files that a caller names under a working directory it owns, while the helper
 * runs as root. openWorkDir holds that directory as a descriptor. insidePathComponents splits a
 * relative path and refuses "..". openParentInside then walks the components from the descriptor
 * with openat and O_NOFOLLOW, checking that each folder is the caller's, and the file helpers act
 * on the folder it returns. Ownership means the file's uid equals the caller's uid.
 */
#include "safe_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::helper {

namespace {

// Files created for the caller are readable and writable by the caller alone.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kCreatedDirMode = 0755;

std::string quoted(const std::string& key)
{
    return "\"" + key + "\"";
}

std::string sysError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Only the uid is compared, so a file with the caller's uid passes whatever its group.
bool ownedByCaller(const struct stat& st, const Caller& caller)
{
    return st.st_uid == caller.uid;
}

// An existing file the caller may have planted: only its own, and only one
// name for it.
bool isCallersOnlyLink(int fd, const Caller& caller, const std::string& key, std::string& error)
{
    struct stat st
    {
    };
    // fstat works on the descriptor rather than the name, so the checks apply to the very file
    // that will be used; a FIFO or a device fails here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = quoted(key) + " is not a regular file";
        return false;
    }
    if (st.st_nlink != 1) {
        error = quoted(key) + " has more than one link";
        return false;
    }
    if (!ownedByCaller(st, caller)) {
        error = quoted(key) + " does not belong to the caller";
        return false;
    }
    return true;
}

} // namespace

std::optional<WorkDir> openWorkDir(const std::string& path, const Caller& caller, std::string& error)
{
    if (path.empty() || path.front() != '/') {
        error = "\"work_dir\" must be an absolute path";
        return std::nullopt;
    }
    if (path.size() >= PATH_MAX) {
        error = "\"work_dir\" is too long";
        return std::nullopt;
    }
    // Links above the working directory are the caller's own business (a
    // moved home folder); what counts is the directory we end up holding, and
    // everything inside it is reached from this descriptor. The last name
    // itself must not be a link: one swapped in between two starts would
    // otherwise decide which folder is held.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int openError = errno;
        struct stat link
        {
        };
        // Linux answers ENOTDIR for a link to a folder, as O_DIRECTORY is
        // checked on the link itself.
        if (openError == ELOOP || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)))
            error = "\"work_dir\" is a symbolic link";
        else if (openError == ENOTDIR)
            error = "\"work_dir\" is not a directory";
        else
            error = std::string("cannot open \"work_dir\": ") + std::strerror(openError);
        return std::nullopt;
    }
    struct stat st
    {
    };
    // Ownership is read from the held descriptor, so it is the directory actually opened that must
    // be the caller's.
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "\"work_dir\" is not a directory";
        return std::nullopt;
    }
    if (!ownedByCaller(st, caller)) {
        error = "\"work_dir\" does not belong to the caller";
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        error = sysError("cannot resolve \"work_dir\"");
        return std::nullopt;
    }
    // The name must still lead to the directory we checked.
    struct stat named
    {
    };
    // Comparing device and inode ties the canonical name to the held descriptor; if another
    // directory took the name between open and realpath, the start is refused.
    if (::stat(resolved, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        error = "\"work_dir\" changed while it was checked";
        return std::nullopt;
    }
    return WorkDir{std::move(fd), resolved};
}

std::optional<std::vector<std::string>> insidePathComponents(const std::string& path, const std::string& key,
                                                             std::string& error)
{
    if (path.empty()) {
        error = quoted(key) + " is empty";
        return std::nullopt;
    }
    if (path.front() == '/') {
        error = quoted(key) + " must be a relative path inside \"work_dir\"";
        return std::nullopt;
    }
    if (path.size() >= PATH_MAX) {
        error = quoted(key) + " is too long";
        return std::nullopt;
    }
    // Example: "a/./b//c.json" gives {"a", "b", "c.json"}, and "a/../c" is refused at its ".."
    // part even though it would end inside. "./" and "a/" name no file and are refused below.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            error = quoted(key) + " must not leave \"work_dir\" (\"..\")";
            return std::nullopt;
        }
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (parts.empty() || path.back() == '/') {
        error = quoted(key) + " does not name a file";
        return std::nullopt;
    }
    return parts;
}

UniqueFd openParentInside(const WorkDir& workDir, const std::vector<std::string>& components, const Caller& caller,
                          const std::string& key, std::string& error, MissingFolders missing)
{
    // The walk uses a duplicate, so stepping from folder to folder never touches the descriptor
    // held in workDir.
    UniqueFd current(::dup(workDir.fd.get()));
    if (!current.valid()) {
        error = sysError("cannot open \"work_dir\"");
        return {};
    }
    // The loop stops before the last component, which is the file name; a one-component path
    // returns the working directory itself.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const char* name = components[i].c_str();
        // With Refuse, no folder is made, created stays false and the errno check is skipped, so a
        // missing folder fails at openat instead. EEXIST is accepted, and an existing folder is
        // then checked like any other.
        const bool created = missing == MissingFolders::Create && ::mkdirat(current.get(), name, kCreatedDirMode) == 0;
        if (missing == MissingFolders::Create && !created && errno != EEXIST) {
            error = sysError("cannot create the folder of " + quoted(key));
            return {};
        }
        // O_NOFOLLOW together with O_DIRECTORY makes a symbolic link or a plain file fail here
        // with ELOOP or ENOTDIR instead of being entered.
        UniqueFd next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            error = errno == ELOOP || errno == ENOTDIR ? quoted(key) + " leads through a symbolic link or a file"
                                                       : sysError("cannot open the folder of " + quoted(key));
            return {};
        }
        // Only folders made here are handed over; the fstat below checks both new and existing
        // folders for the caller's uid.
        if (created && ::fchown(next.get(), caller.uid, caller.gid) != 0) {
            error = sysError("cannot hand the folder of " + quoted(key) + " to the caller");
            return {};
        }
        struct stat st
        {
        };
        if (::fstat(next.get(), &st) != 0 || !ownedByCaller(st, caller)) {
            error = "the folder of " + quoted(key) + " does not belong to the caller";
            return {};
        }
        current = std::move(next);
    }
    return current;
}

bool writePrivateCopy(int dir, const std::string& name, std::string_view content, const Caller& caller,
                      const std::string& key, std::string& error)
{
    struct stat existing
    {
    };
    // A missing name is fine, and an existing link or non-regular entry is refused up front. An
    // existing regular file is replaced by the rename, never written through.
    if (::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            error = quoted(key) + " is a symbolic link";
            return false;
        }
        if (!S_ISREG(existing.st_mode)) {
            error = quoted(key) + " is not a regular file";
            return false;
        }
    }
    std::random_device random;
    std::string temp;
    UniqueFd fd;
    // Up to eight random temporary names are tried. O_EXCL with O_NOFOLLOW never opens an existing
    // entry, and any error other than EEXIST ends the tries at once.
    for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
        temp = "." + name + ".tmp-" + std::to_string(random());
        fd.reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
        if (!fd.valid() && errno != EEXIST)
            break;
    }
    if (!fd.valid()) {
        error = sysError("cannot write " + quoted(key));
        return false;
    }
    // Every failure after the temporary file exists removes it, so no stray copy stays in the
    // caller's folder.
    auto fail = [&](const std::string& what) {
        error = sysError(what);
        ::unlinkat(dir, temp.c_str(), 0);
        return false;
    };
    if (::fchown(fd.get(), caller.uid, caller.gid) != 0 || ::fchmod(fd.get(), kPrivateFileMode) != 0)
        return fail("cannot hand " + quoted(key) + " to the caller");
    std::size_t done = 0;
    // Partial writes are continued and EINTR is retried; a zero return counts as failure, so the
    // loop cannot spin.
    while (done < content.size()) {
        const ssize_t w = ::write(fd.get(), content.data() + done, content.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return fail("cannot write " + quoted(key));
        done += static_cast<std::size_t>(w);
    }
    if (::fsync(fd.get()) != 0)
        return fail("cannot write " + quoted(key));
    // rename replaces the directory entry: a hard link planted at `name`
    // keeps its old content.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        return fail("cannot write " + quoted(key));
    return true;
}

UniqueFd openCallerLog(int dir, const std::string& name, const Caller& caller, const std::string& key,
                       std::string& error)
{
    // O_NONBLOCK: opening a FIFO planted here must not hang the helper.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // Exclusive creation is tried first, so only a file made by this call is handed to the caller;
    // if chown fails, the file is removed again.
    UniqueFd fd(::openat(dir, name.c_str(), kFlags | O_CREAT | O_EXCL, kPrivateFileMode));
    if (fd.valid()) {
        if (::fchown(fd.get(), caller.uid, caller.gid) != 0) {
            error = sysError("cannot hand " + quoted(key) + " to the caller");
            ::unlinkat(dir, name.c_str(), 0);
            return {};
        }
    } else if (errno == EEXIST) {
        // The existing file is opened without O_CREAT and then checked on its descriptor to be a
        // single-link regular file of the caller's.
        fd.reset(::openat(dir, name.c_str(), kFlags));
        if (!fd.valid()) {
            error = errno == ELOOP ? quoted(key) + " is a symbolic link" : sysError("cannot open " + quoted(key));
            return {};
        }
        if (!isCallersOnlyLink(fd.get(), caller, key, error))
            return {};
    } else {
        error = errno == ELOOP ? quoted(key) + " is a symbolic link" : sysError("cannot open " + quoted(key));
        return {};
    }
    // O_NONBLOCK was only needed for the open; clearing it makes later writes to the log block
    // normally.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = sysError("cannot open " + quoted(key));
        return {};
    }
    return fd;
}

UniqueFd openCallersFileInside(const WorkDir& workDir, const std::vector<std::string>& components, const Caller& caller,
                               const std::string& key, std::string& error)
{
    UniqueFd dir = openParentInside(workDir, components, caller, key, error, MissingFolders::Refuse);
    if (!dir.valid())
        return {};
    // O_NONBLOCK: opening a FIFO planted here must not hang the helper.
    UniqueFd fd(::openat(dir.get(), components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        error = errno == ELOOP ? quoted(key) + " is a symbolic link" : sysError("cannot open " + quoted(key));
        return {};
    }
    // The type, link and owner checks run on this descriptor, so a FIFO opened above is refused
    // here.
    if (!isCallersOnlyLink(fd.get(), caller, key, error))
        return {};
    return fd;
}

} // namespace corvane::helper
