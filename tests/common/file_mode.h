// The permission bits of a path as the tests check them (the link itself for
// a symbolic link); 07777 when the path cannot be read.
#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace corvane_test {

inline mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(07777);
}

} // namespace corvane_test
