/*
 * Manages the state folder and the private per-core folders inside it. StateFolder::open creates
 * or opens the state folder, checks its type, owner, write bits and resolved path, and then
 * removes core folders whose helper no longer runs. newCoreFolder makes a folder named
 * core-<pid>-<random> and holds descriptors to it and to its parent. CoreFolder copies files into
 * it through that descriptor, keeps a byte total across copies, and removes the whole tree when it
 * is destroyed, assigned over or removed. Removal works relative to directory descriptors and does
 * not follow links.
 */
#include "core_folder.h"

#include "trusted_paths.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvane::helper {

namespace {

// Owner-only access, used for the state folder and for each core folder.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kCopyMode = 0600;
// A state folder with group or other write bits set is refused.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr const char* kCoreFolderPrefix = "core-";
// What a core leaves in its folder is shallow; deeper trees are left alone
// rather than followed without end.
constexpr int kMaxRemovalDepth = 16;
// Copies read and write in steps of 64 KiB.
constexpr std::size_t kCopyChunkBytes = 64 * 1024;

std::string sysError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Empties the folder `dir` (a descriptor it takes over) without following
// links.
void emptyFolder(int dir, int depth)
{
    // fdopendir takes over dir, so the later closedir closes it as well; if fdopendir fails, dir
    // is closed here instead.
    DIR* stream = ::fdopendir(dir);
    if (!stream) {
        ::close(dir);
        return;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // An unlink without AT_REMOVEDIR removes files and links themselves. A folder fails with
        // EISDIR or EPERM, and only those failures lead to descending into the entry; any other
        // failure skips it.
        if (::unlinkat(::dirfd(stream), name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM))
            continue;
        if (depth >= kMaxRemovalDepth)
            continue;
        // O_NOFOLLOW ensures that a link placed under this name after the failed unlink is not
        // followed.
        const int sub = ::openat(::dirfd(stream), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        // The emptied subfolder is removed afterwards; if emptying fell short, that removal fails
        // and the subfolder stays.
        emptyFolder(sub, depth + 1);
        ::unlinkat(::dirfd(stream), name.c_str(), AT_REMOVEDIR);
    }
    ::closedir(stream);
}

void removeFolder(int parent, const std::string& name)
{
    // Opening with O_NOFOLLOW means a link bearing the folder's name is never emptied through.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    emptyFolder(fd, 0);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The pid in "core-<pid>-<random>", the name of a core folder.
std::optional<pid_t> folderOwner(const std::string& name)
{
    const std::size_t prefix = std::strlen(kCoreFolderPrefix);
    if (name.compare(0, prefix, kCoreFolderPrefix) != 0)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix, &end, 10);
    // The pid must be digits right after the prefix, be positive, and be followed by a dash. For
    // example, core-412-77 gives 412, while core-x-1 or core-0-1 gives nothing.
    if (end == name.c_str() + prefix || *end != '-' || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Several helpers may share one state folder (each on its own socket), so
// only the folders of helpers that no longer run are taken away.
void removeAbandonedFolders(int stateDir)
{
    // Lists a duplicate descriptor so that closing the directory stream leaves stateDir open.
    const int fd = ::dup(stateDir);
    if (fd < 0)
        return;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        ::close(fd);
        return;
    }
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(stream)) {
        const auto owner = folderOwner(entry->d_name);
        // A folder is removed if it carries this process's own pid, or if signal 0 reports that no
        // process has its pid. EPERM means the process exists, so its folder stays.
        if (owner && (*owner == ::getpid() || (::kill(*owner, 0) != 0 && errno == ESRCH)))
            abandoned.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    // Removal waits until the listing is closed, so the directory is not changed while it is being
    // read.
    for (const std::string& name : abandoned)
        removeFolder(stateDir, name);
}

} // namespace

CoreFolder::CoreFolder(UniqueFd parent, UniqueFd fd, std::string name, std::string path)
    : m_parent(std::move(parent))
    , m_fd(std::move(fd))
    , m_name(std::move(name))
    , m_path(std::move(path))
{
}

// The folder this object held is removed first, then the other object's descriptors, name, path
// and byte total are taken over.
CoreFolder& CoreFolder::operator=(CoreFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        m_parent = std::move(other.m_parent);
        m_fd = std::move(other.m_fd);
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_copied = other.m_copied;
    }
    return *this;
}

CoreFolder::~CoreFolder()
{
    remove();
}

void CoreFolder::remove()
{
    // Removal needs both the parent descriptor and the name, because the folder is removed
    // relative to its parent; afterwards the descriptors are reset and the name is cleared.
    if (m_parent.valid() && !m_name.empty())
        removeFolder(m_parent.get(), m_name);
    m_fd.reset();
    m_parent.reset();
    m_name.clear();
}

// Creates name inside the core folder with O_EXCL and O_NOFOLLOW, so an existing file or link is
// never written through, then copies source into it and returns the full path.
std::optional<std::string> CoreFolder::copyIn(int source, const std::string& name, const std::string& key,
                                               std::string& error)
{
    const std::string quotedKey = "\"" + key + "\"";
    UniqueFd copy(::openat(m_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode));
    if (!copy.valid()) {
        error = sysError("cannot copy " + quotedKey);
        return std::nullopt;
    }
    std::array<char, kCopyChunkBytes> buffer{};
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = sysError("cannot read " + quotedKey);
            return std::nullopt;
        }
        if (n == 0)
            break;
        // m_copied counts across every copyIn on this folder, so the limit covers all copied files
        // together. A file that crosses the limit stays partly written in the folder until the
        // folder is removed.
        m_copied += static_cast<std::uint64_t>(n);
        if (m_copied > kMaxCopyBytes) {
            error = "the rule-set files up to " + quotedKey + " hold more than " +
                    std::to_string(kMaxCopyBytes / (1024 * 1024)) + " MiB";
            return std::nullopt;
        }
        std::size_t done = 0;
        // Loops on short writes until the whole chunk is written; a zero-byte write counts as a
        // failure, so the loop cannot spin.
        while (done < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(copy.get(), buffer.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = sysError("cannot copy " + quotedKey);
                return std::nullopt;
            }
            done += static_cast<std::size_t>(w);
        }
    }
    return m_path + "/" + name;
}

bool StateFolder::open(const std::string& path, std::string& error)
{
    // A relative path is refused before anything is created.
    if (path.empty() || path.front() != '/') {
        error = "the state folder must be an absolute path";
        return false;
    }
    // An existing folder is accepted here and then checked like a new one.
    if (::mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        error = sysError("cannot create the state folder " + path);
        return false;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        error = sysError("cannot open the state folder " + path);
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "the state folder " + path + " is not a folder";
        return false;
    }
    // The owner must be root or this process's effective user.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        error = "the state folder " + path + " belongs to uid " + std::to_string(st.st_uid) + ", not to root";
        return false;
    }
    if ((st.st_mode & kWritableByOthers) != 0) {
        error = "the state folder " + path + " is writable by group or others";
        return false;
    }
    // The resolved path is checked against trusted folders, and it is the base of the paths that
    // core folders report.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        error = sysError("cannot resolve the state folder " + path);
        return false;
    }
    if (std::string reason = untrustedFolderReason(resolved, "the state folder"); !reason.empty()) {
        error = reason;
        return false;
    }
    struct stat named
    {
    };
    // The resolved path must still name the opened folder, by device and inode; otherwise a folder
    // swapped in between the open and realpath would go unnoticed.
    if (::stat(resolved, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        error = "the state folder " + path + " changed while it was checked";
        return false;
    }
    m_fd = std::move(fd);
    m_path = resolved;
    // Abandoned core folders are cleared only after every check has passed.
    removeAbandonedFolders(m_fd.get());
    return true;
}

std::optional<CoreFolder> StateFolder::newCoreFolder(std::string& error) const
{
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Names take the form core-<pid>-<random>, which folderOwner reads back. A name collision
        // leads to another try, up to eight in all; any other mkdirat error ends the tries.
        const std::string name = kCoreFolderPrefix + std::to_string(::getpid()) + "-" + std::to_string(random());
        if (::mkdirat(m_fd.get(), name.c_str(), kPrivateFolderMode) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        // A duplicate of the state folder's descriptor lets the core folder remove itself even
        // after this StateFolder is gone.
        UniqueFd parent(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
        UniqueFd fd(::openat(m_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent.valid() || !fd.valid()) {
            error = sysError("cannot open the core's folder");
            ::unlinkat(m_fd.get(), name.c_str(), AT_REMOVEDIR);
            return std::nullopt;
        }
        return CoreFolder(std::move(parent), std::move(fd), name, m_path + "/" + name);
    }
    // errno here comes from the last mkdirat; it is EEXIST when all eight names were taken.
    error = sysError("cannot create the core's folder");
    return std::nullopt;
}

} // namespace corvane::helper
