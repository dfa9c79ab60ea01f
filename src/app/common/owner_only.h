// The client's files are its user's alone: the runtime folder holds the
// node configuration, the core's log, the settings (with the OAuth client
// secret), set-aside copies of unreadable state and the system proxy backup.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace owner_only {

// The process-wide rule (umask 077): every file and folder the process
// creates from now on, through whichever API, is readable by its user only.
void restrictNewFiles();

// An open `dir` (any group or other permission) becomes 0700 and
// everything below it loses its group and other permissions (a 0644 file
// becomes 0600); a folder already closed is left as it is, unwalked.
// Symbolic links are neither followed nor changed, and entries of another
// owner are left alone.
// Returns one line per entry that could not be changed.
QStringList restrictTree(const QString& dir);

// Writes `bytes` to `path` through a temporary file and a rename, readable
// by the owner only whatever the process's umask; a file it replaces does
// not lend it its permissions. False with `problem` set on failure.
bool writeFile(const QString& path, const QByteArray& bytes, QString* problem);

} // namespace owner_only
