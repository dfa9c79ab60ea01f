#include "common/owner_only.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace owner_only {

namespace {

// The runtime folder is shallow (log/, secrets/, rule sets); a deeper tree
// is not ours to walk.
constexpr int kMaxDepth = 8;

QString describeErrno(const QString& path)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

void restrictEntries(int dirFd, const QString& dirPath, int depth, QStringList& problems)
{
    // fdopendir takes the descriptor over.
    const int listFd = ::dup(dirFd);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0)
            ::close(listFd);
        problems << describeErrno(dirPath);
        return;
    }
    while (const dirent* entry = ::readdir(list)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QString path = dirPath + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st
        {
        };
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            problems << describeErrno(path);
            continue;
        }
        if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                problems << describeErrno(path);
                continue;
            }
            if (::fchmod(child, (st.st_mode & 07777) & ~mode_t(077)) != 0)
                problems << describeErrno(path);
            if (depth < kMaxDepth)
                restrictEntries(child, path, depth + 1, problems);
            ::close(child);
        } else if ((st.st_mode & 077) != 0 && ::fchmodat(dirFd, name, (st.st_mode & 07777) & ~mode_t(077), 0) != 0) {
            problems << describeErrno(path);
        }
    }
    ::closedir(list);
}

} // namespace

void restrictNewFiles()
{
    ::umask(077);
}

QStringList restrictTree(const QString& dir)
{
    QStringList problems;
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problems << describeErrno(dir);
        return problems;
    }
    struct stat st
    {
    };
    // A closed folder was closed by this version, whose umask keeps every
    // file it writes owner-only: only a folder left open needs the walk.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) == 0) {
        ::close(fd);
        return problems;
    }
    if (::fchmod(fd, 0700) != 0)
        problems << describeErrno(dir);
    restrictEntries(fd, dir, 1, problems);
    ::close(fd);
    return problems;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* problem)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *problem = file.errorString();
        return false;
    }
    // Set on the temporary file, before a byte is in it; the rename keeps it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        *problem = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace owner_only
